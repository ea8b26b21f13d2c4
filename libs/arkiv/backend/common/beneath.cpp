#include "arkiv/backend/common/beneath.hpp"

namespace arkiv::backend::common {

std::shared_ptr<const Beneath> Beneath::open(const std::filesystem::path& destination) {
    auto b = std::make_shared<Beneath>();
    b->destination_ = destination;
    return b;
}

}  // namespace arkiv::backend::common
