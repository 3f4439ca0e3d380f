// The entry the add-device screens' extension host looks up in the Tessarin library.
#include "extension/TessarinRequestHandler.h"

CORVANA_MATTERSUPPORT_EXTENSION(corvana::TessarinRequestHandler)
