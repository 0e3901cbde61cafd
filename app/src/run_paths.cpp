// Built twice: into the shipped program with the fixed paths of the
// conversion core, and into the window tests with paths of their own.
#include "run_paths.hpp"

#include "zemb/patch.hpp"

namespace zemb::app {

#if defined(ZEMB_RUN_INPUT_PATH) && defined(ZEMB_RUN_OUTPUT_PATH)
const std::string_view kRunInputPath = ZEMB_RUN_INPUT_PATH;
const std::string_view kRunOutputPath = ZEMB_RUN_OUTPUT_PATH;
#else
const std::string_view kRunInputPath = patch::kInputPath;
const std::string_view kRunOutputPath = patch::kOutputPath;
#endif

}  // namespace zemb::app
