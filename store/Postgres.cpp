#include <fmt/format.h>

#include "store/Backend.h"
#include "store/Errors.h"

namespace ardmark::store::detail {

Backend& ServerBackend(const DatabaseSettings& settings) {
    throw EngineError(fmt::format("The PostgreSQL backend is not available ({})",
                                  MaskPassword(settings.connection)));
}

}  // namespace ardmark::store::detail
