// Scratch folders and whole-file helpers: now in the test support library.
// The standard and platform headers the suites used to get from here stay.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/temp_dir.hpp"
#include "zemb/platform/files.hpp"
