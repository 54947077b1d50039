#include "storage/credential.h"
