// The shared library that the stand-in `needs-library` loads: found only when it lies in a
// folder of LD_LIBRARY_PATH, as the side programs' own libraries are.

extern "C" const char* beside_library_greeting()
{
    return "library found";
}
