// Steps of the demo program. Each step is a file demo_*.cpp that registers itself
// with KAVRO_DEMO_STEP; steps run in ascending order.
#pragma once

#include <string>
#include <vector>

namespace kavro_demo {

struct Context {
    std::string outputDir;            // where results are written for a person to look at
    std::vector<std::string> inputs;  // files the user named on the command line
    std::string lastGif;              // path of the last GIF a step wrote (read by later steps)
};

using StepFn = bool (*)(Context& context);

struct Registrar {
    Registrar(int order, const char* name, StepFn fn);
};

}  // namespace kavro_demo

#define KAVRO_DEMO_STEP(ident, order, label)                                      \
    static bool ident(::kavro_demo::Context& context);                           \
    static const ::kavro_demo::Registrar ident##_registrar(order, label, ident); \
    static bool ident(::kavro_demo::Context& context)
