// Large folders for benchmarks and load tests: a collection of N documents of varied names,
// owners, dates and types added below a container of a model's contents. Content bytes are
// shared between the documents so that 100,000 items stay small in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/server_model.h"

namespace vnclient::model {

// Adds the collection (named name) with count documents below parent and returns its id, or
// 0 when the ids would leave the handle range. Ids continue after the highest in contents.
uint32_t AddGeneratedFolder(ModelContents& contents, uint32_t parent, const std::string& name, size_t count);

}  // namespace vnclient::model
