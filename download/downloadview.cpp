#include "download/downloadview.h"
