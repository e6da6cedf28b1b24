// SPDX-License-Identifier: MIT
// A library that is no component: it lacks the create function.
extern "C" __attribute__((visibility("default"))) int not_a_component() { return 7; }
