#pragma once

#include "yms_core/yms_http.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_thread.h"
#include "yms_core/yms_utils.h"
