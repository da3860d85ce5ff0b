// The test server over stdio, for the end-to-end tests with a real MCP client.
#include "tests/mcp/test_server.hpp"

int main() { return nurvex::tests::mcp::make_test_server()->run_stdio() ? 0 : 1; }
