#pragma once
// The reports the program makes on purpose where it leaves a step out (the inert online
// services, the reserved steps): the "false && \"UNIMPLEMENTED\"" assertion lines of the
// functions listed here are expected in a start's log, those of any other function are not.
// Missing behaviour reports through "Not built:" warnings instead, which the start tests count
// and print.

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ReportSite {
    const char* file;     // relative to src/, as the log names it
    const char* function; // qualified as it is defined, e.g. "GMLogin::Start"
    unsigned line = 0;    // for a report that names a fixed line of its own instead of its place
};

// Every function of src/ that holds a prescribed report.
const std::vector<ReportSite>& PrescribedReportSites();

// The function whose definition holds the given line of src/<file>, read from the source
// (the name before the parenthesis of the nearest definition line above it); empty when the
// file cannot be read.
std::string FunctionAt(const std::string& file, unsigned line);

// True when the report of that line of src/<file> is prescribed.
bool IsPrescribedSite(const std::string& file, unsigned line);

// Every place of src/ that reports the "UNIMPLEMENTED" assertion, as the file and the line its
// log line names.
std::vector<std::pair<std::string, unsigned>> UnimplementedSitesInSource();

// True when the log line is an "UNIMPLEMENTED" assertion line of a prescribed site.
bool IsPrescribedReport(const std::string& line);

// The "Not built:" lines of a log.
std::vector<std::string> NotBuiltLines(const std::string& log);

// The error and assertion lines of a sample-folder start but the prescribed reports, the
// texture cache's refusal of effect targets that share a name and the level banks the island
// lacks; every "Not built:" line with them.
std::vector<std::string> UnexpectedSampleErrorLines(const std::string& log);

} // namespace testsupport
