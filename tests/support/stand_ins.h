// A test program that stands in for a real function of a driver (declared in its folder's tests.cmake with
// orx_test_stand_ins) can still call the real one, under the name orx_real_<function>:
//
//   ORX_REAL_DECLARE(CreateContext3D);                                 // at namespace scope
//   uint32_t CreateContext3D(HAL_CONTEXT* c, CONTEXT_3D** out) {       // the program's stand-in
//       if (UseRealContexts()) return orx_real_CreateContext3D(c, out);
//       ...
//   }
#pragma once

#define ORX_REAL_DECLARE(name) extern "C" decltype(name) orx_real_##name
