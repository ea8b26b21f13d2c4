// UDF images (ECMA-167 with the UDF conventions): every logical volume's tree, with physical and
// metadata partitions; sparable and virtual partitions are refused.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::udf {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::udf
