/*
 * Passes the request to the data writer's ring cursor, size unchanged.
 */
#include "support/cursor_writer.h"

#include "tools/data_writer/data_files.h"

namespace testsupport {

std::vector<uint8_t> WriteRingCursor2DB(uint16_t size)
{
    return datafiles::RingCursor2DB(size);
}

} // namespace testsupport
