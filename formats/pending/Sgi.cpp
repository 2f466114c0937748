#include "formats/pending/PendingReader.h"

// SgiClass builds its record once and returns the same object afterwards.
VELMORA_PENDING_READER(SgiClass, "TSGIGraphic")
