// kavro_demo OUTPUT_DIR [INPUT...]: runs every demo step in order and says what it wrote.
#include "demo_registry.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <tuple>

namespace kavro_demo {
namespace {
// The list is a function-local static, so it is constructed on first use. Registrars in other
// source files run before main in no fixed order between files, and a plain global might not exist
// yet when they append.
std::vector<std::tuple<int, std::string, StepFn>>& steps() {
    static std::vector<std::tuple<int, std::string, StepFn>> all;
    return all;
}
}  // namespace
Registrar::Registrar(int order, const char* name, StepFn fn) { steps().emplace_back(order, name, fn); }
}  // namespace kavro_demo

int main(int argc, char** argv) {
    kavro_demo::Context context;
    context.outputDir = argc > 1 ? argv[1] : "demo-output";
    for (int i = 2; i < argc; ++i) context.inputs.push_back(argv[i]);
    mkdir(context.outputDir.c_str(), 0755);
    auto all = kavro_demo::steps();
    // Sorting by order number makes the run independent of registration order. Steps with equal
    // numbers may run in either order, as std::sort is not stable.
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    int failed = 0;
    for (const auto& step : all) {
        std::printf("== %s\n", std::get<1>(step).c_str());
        // Every step gets the same context, so what one stores there reaches later ones.
        if (!std::get<2>(step)(context)) {
            std::printf("   FAILED\n");
            ++failed;
        }
    }
    if (all.empty()) std::printf("no demo steps are built yet\n");
    std::printf("results are in %s/\n", context.outputDir.c_str());
    return failed == 0 ? 0 : 1;
}
