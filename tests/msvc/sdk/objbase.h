// COM's declarations come with windows.h in this reduced SDK.
#include <windows.h>
