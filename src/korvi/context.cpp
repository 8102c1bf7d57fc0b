/*
 * Builds the shell context from the compiled-in configuration, front-end asset table and
 * capability table.
 */
#include "korvi/context.hpp"

#include "korvi/generated.hpp"

namespace korvi {

shell::Context generate_context() {
    shell::Context context;
    context.config = generated::config();
    // Stores the address of the table that generated::assets() returns by reference, not a copy of
    // it.
    context.assets = &generated::assets();
    context.capabilities = generated::capabilities();
    return context;
}

}  // namespace korvi
