// Placeholder entry point until the binding frame lands.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyModuleDef quorvel_module = {PyModuleDef_HEAD_INIT, "_quorvel", "", 0,
                                     nullptr, nullptr, nullptr, nullptr,
                                     nullptr};

PyMODINIT_FUNC PyInit__quorvel(void) { return PyModule_Create(&quorvel_module); }
