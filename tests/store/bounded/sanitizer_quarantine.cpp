// Under AddressSanitizer freed blocks wait in a quarantine (256 MB by
// default) before they are reused: resident memory would measure that
// holding, not the program's. A small one keeps the check about what the
// reply road itself holds; ASAN_OPTIONS still sets every other flag. The
// TLS hook stays off as in every test program (support/process_home.cpp).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8:intercept_tls_get_addr=0"; }
