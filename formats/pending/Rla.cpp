#include "formats/pending/PendingReader.h"

// RlaClass returns a reference to one record shared by its callers.
VELMORA_PENDING_READER(RlaClass, "TRLAGraphic")
