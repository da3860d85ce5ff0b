/*
 * Runs the start-up probe with REMOTE_EMBEDDING_DIMENSION unset and reads its merged output. It
 * checks that the list-backed vectors line comes first and appears once, while the REST API line
 * appears once per client.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string run_probe() {
  // 2>&1 sends the probe's standard error, where its start-up lines go, into the pipe.
  const std::string command = std::string("env -u REMOTE_EMBEDDING_DIMENSION ") +
                              EMBEDDING_STARTUP_PROBE + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  // Restarting at pos + 1 also counts overlaps: "aa" in "aaa" counts 2.
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++found;
  return found;
}

TEST(StartupLineTest, ListFormIsAnnouncedOncePerProcess) {
  const std::string output = run_probe();
  EXPECT_EQ(count(output, "[Embedding] Array maths facility not available; using list-backed vectors\n"), 1u)
      << output;
  EXPECT_TRUE(output.starts_with("[Embedding] Array maths")) << output;
  // The probe builds two clients, so this line appears twice.
  EXPECT_EQ(count(output, "[Embedding] Using REST API: http://127.0.0.1:9/embed\n"), 2u) << output;
}

}  // namespace
