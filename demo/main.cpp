// Placeholder demo until the start-up lands.
#include "pravik/pravik.h"

int main() { return 0; }
