#pragma once

#include "store/Store.h"

namespace Platform {

// The real bookmark, file and clock services; the stores of one run share one set.
StoreServices makeStoreServices();

} // namespace Platform
