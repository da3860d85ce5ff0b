/*
 * Gives each test a LocalMemoryStore rooted in a "data" folder inside its own temporary directory,
 * plus helpers that pull one text field from each record of a list.
 */
#pragma once
// A fresh data root per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nurvex/memory_store/local_memory_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::memory_store::testing {

class MemoryStoreTest : public ::testing::Test {
 protected:
  // Each call opens a new store on the same root, so stores opened this way share one database.
  std::unique_ptr<LocalMemoryStore> open_store() {
    return std::make_unique<LocalMemoryStore>(root_.string());
  }

  // The ids of a list of records, in order.
  static std::vector<std::string> ids_of(const Json& records) {
    std::vector<std::string> ids;
    for (const auto& record : records) ids.push_back(record.at("id").get<std::string>());
    return ids;
  }
  // at() throws when a record lacks the key, and get<std::string> throws when the value is not
  // text.
  static std::vector<std::string> field_of(const Json& records, const char* key) {
    std::vector<std::string> values;
    for (const auto& record : records) values.push_back(record.at(key).get<std::string>());
    return values;
  }

  tests::support::TempDir temp_dir_{"memstore"};
  // Declared after temp_dir_ so it is initialized from it; the folder itself is not created here.
  const std::filesystem::path root_ = temp_dir_.path() / "data";
};

}  // namespace nurvex::memory_store::testing
