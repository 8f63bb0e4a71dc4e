#include "ycommon/yexport.h"
namespace Yalo { namespace Common { YCOMMON_API int placeholderVersion() { return 1; } } }
