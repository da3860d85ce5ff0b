#pragma once
// Hand-written stored records for the analyses, written straight into the agent's file list.
#include <string>
#include <utility>
#include <vector>

#include "api_fixture.hpp"

namespace nurvex::coding::api::testing {

class AnalysesTest : public ApiTest {
 protected:
  // Adds a record {"file_path", "chunks"} to the agent's stored list.
  void stored(const std::string& path, Json chunks, const std::string& agent = "a") {
    Json all = records(agent);
    Json record = Json::object();
    record["file_path"] = path;
    record["chunks"] = std::move(chunks);
    all.push_back(std::move(record));
    api().store()._save_agent_data(agent, "file_contexts", all);
  }

  // A chunk whose content is the given source lines, numbered from start_line.
  static Json lines(const std::string& name, const std::string& type,
                    const std::vector<std::string>& source, long long start_line = 1) {
    std::string content;
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (i) content += " ";
      content += "line:" + std::to_string(start_line + static_cast<long long>(i)) + " " + source[i];
    }
    return chunk(name, type, content, start_line);
  }

  static Json calls(Json c, const Json& list) {
    c["calls"] = list;
    return c;
  }

  // A package written to disk and indexed from there: shapes/__init__.py defines area (line 1)
  // and perimeter (line 5); app.py imports shapes and calls shapes.area on line 5 from main.
  void index_shapes_package() {
    write("shapes/__init__.py",
          "def area(side):\n    return side * side\n\n\n"
          "def perimeter(side):\n    return 4 * side\n");
    write("app.py", "import shapes\n\n\ndef main():\n    return shapes.area(3)\n");
    for (const char* path : {"shapes/__init__.py", "app.py"}) {
      ASSERT_TRUE(api().index_file("a", path)["message"].get<std::string>().starts_with(
          "File chunks stored."))
          << path;
    }
  }
};

}  // namespace nurvex::coding::api::testing
