// Marks the library's exported entry points; everything else is hidden.
#pragma once

#define SUBSCRED_EXPORT extern "C" __attribute__((visibility("default")))
