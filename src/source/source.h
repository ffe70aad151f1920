// The chat source readers as the rest of the program uses them: the line record and its
// fingerprint, the reader interface and factory, both readers, and the quote parser's two
// entry points.
#pragma once

#include "source/common.h"
#include "source/quote_parser.h"
#include "source/reader.h"
#include "source/reader_uia.h"
#include "source/reader_velmo.h"
