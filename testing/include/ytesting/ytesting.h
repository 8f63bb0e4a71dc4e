#pragma once

// Everything of the shared test support in one include.
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/test_ca.h"
