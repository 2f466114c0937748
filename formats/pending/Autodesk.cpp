/*
 * AutodeskClass hands out one static class record, created on first call.
 */
#include "formats/pending/PendingReader.h"

VELMORA_PENDING_READER(AutodeskClass, "TAutodeskGraphic")
