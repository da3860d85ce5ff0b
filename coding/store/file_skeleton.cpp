#include "coding/store/file_skeleton.hpp"

#include "coding/chunking/flow/context_tree_builder.hpp"
#include "common/python.hpp"

namespace nurvex::coding::store {

FileSkeleton make_file_skeleton(const common::Json& chunks, std::string_view file_path) {
  FileSkeleton skeleton;
  skeleton.form =
      std::make_shared<common::Json>(chunking::flow::ContextTreeBuilder().build(chunks, file_path));
  if (const common::Json* index = common::find_key(*skeleton.form, "index");
      index && index->is_object()) {
    skeleton.symbols.emplace();
    skeleton.symbols->reserve(index->size());
    for (const auto& member : index->items()) skeleton.symbols->push_back(member.key());
  }
  skeleton.text = common::dump_json(*skeleton.form, common::JsonStyle::OneLine);
  // A large file's form goes now: for hundreds of thousands of chunks it takes hundreds of MB,
  // and the text gives it back when it is needed.
  if (chunks.is_array() && chunks.size() >= LARGE_FILE_CHUNKS) skeleton.form.reset();
  return skeleton;
}

}  // namespace nurvex::coding::store
