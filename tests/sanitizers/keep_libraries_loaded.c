/* Linked into pravik_demo in the AddressSanitizer build only. SDL and Mesa
 * unload the OpenGL driver (swrast_dri.so) when the last window goes and the
 * display is closed; LeakSanitizer runs later, at exit, when the memory the
 * driver's globals still pointed to looks lost and its stack names no module
 * (it is unmapped). With dlclose a no-op every library stays mapped until
 * exit: its globals keep their blocks reachable and a real leak inside it
 * is still reported with its module's name, which lsan.supp can match. The
 * program's own code does not call dlclose. */
__attribute__((visibility("default"))) int dlclose(void* handle) {
  (void)handle;
  return 0;
}
