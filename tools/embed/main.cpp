// The build tool: turns config/ and assets/ into C++ sources compiled into the program.
//   korvi-embed config <config.json> <out.cpp>
//   korvi-embed capabilities <capabilities folder> <permissions folder> <out.cpp>
#include <cstdio>
#include <exception>
#include <string_view>

#include "capabilities_gen.hpp"
#include "config_gen.hpp"
#include "cpp_emit.hpp"

int main(int argc, char** argv) {
    try {
        std::string_view command = argc > 1 ? argv[1] : "";
        if (command == "config" && argc == 4) {
            embed::write_if_changed(argv[3], embed::generate_config(argv[2]));
            return 0;
        }
        if (command == "capabilities" && argc == 5) {
            embed::write_if_changed(argv[4], embed::generate_capabilities(argv[2], argv[3]));
            return 0;
        }
        std::fprintf(stderr,
                     "usage: korvi-embed config <config.json> <out.cpp>\n"
                     "       korvi-embed capabilities <capabilities folder> <permissions folder> "
                     "<out.cpp>\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvi-embed: %s\n", error.what());
        return 1;
    }
}
