// Recording fakes of the platform interfaces, for tests of their callers.
#pragma once

#include "platform/process.h"
