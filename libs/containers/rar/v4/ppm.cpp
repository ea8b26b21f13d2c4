#include "containers/rar/v4/ppm.hpp"

namespace containers::rar::v4 {

struct PpmModel::State {};

PpmModel::PpmModel() : state_(std::make_unique<State>()) {}
PpmModel::~PpmModel() = default;

PpmModel::Init PpmModel::init(BitInput&, int&) { return Init::Unsupported; }

int PpmModel::decode_char() { return -1; }

}  // namespace containers::rar::v4
