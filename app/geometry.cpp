#include "app/geometry.h"

namespace vellora {

QPoint centredOrigin(int screenWidth, int screenHeight)
{
    // ws/2 - 900/2 == (ws - 900)/2 exactly; C++ integer division truncates toward zero.
    return QPoint((screenWidth - canvasWidth) / 2, (screenHeight - canvasHeight) / 2);
}

} // namespace vellora
