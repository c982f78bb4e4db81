#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "mcp") {
    std::fputs("Error: the MCP server is not part of this build yet\n", stderr);
    return 1;
  }
  std::fputs("Error: the window is not part of this build yet\n", stderr);
  return 1;
}
