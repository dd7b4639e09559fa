// Internal: the binder behind json.h (templates). Include base/json.h, not this file.
#pragma once
