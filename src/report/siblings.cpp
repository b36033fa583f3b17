#include "report/siblings.h"

#include "host/clock.h"
#include "runtime/drives.h"

namespace palvex {

BulletinTime bulletinTimeNow() {
  host::Now now = host::now();
  return {host::rfc3339(now.seconds), now.localDate};
}

std::string siblingHostPath(const std::string& displayHostPath, BulletinFormat format) {
  return joinHostPath(hostDirectoryOf(displayHostPath),
                      siblingName(lastHostComponent(displayHostPath), format));
}

int siblingChannel(std::size_t index) { return kReportChannel + 1 + static_cast<int>(index); }

std::string siblingShownName(const SiblingRequest& sibling, const std::string& displayHostName) {
  return sibling.path ? *sibling.path : siblingName(displayHostName, sibling.format);
}

std::string siblingBytes(BulletinFormat format, const std::string& display,
                         const BulletinWords& words, const std::vector<LevelEntry>& levels,
                         std::int64_t records, const BulletinTime& time) {
  if (format == BulletinFormat::Json) {
    return bulletinJson(words.title, levels, records, time.generated);
  }
  return convertDisplayFile(format, display, {words.title, time.date});
}

void writeBulletinFiles(FileTable& files, const ReportSettings& settings,
                        const std::vector<LevelEntry>& levels, std::int64_t records,
                        const BulletinWords& words, const std::vector<SiblingRequest>& siblings,
                        const BulletinTime& time) {
  files.openFile(displayFileName(settings), kReportChannel, kDefaultRecordLength, OpenMode::Output);
  std::string display;
  writeDisplayLines(files, levels, records, words, &display);
  const FileContext displayFile = files.outputFile(kReportChannel);
  const std::string& displayPath = displayFile.hostPath;
  const std::string displayName = lastHostComponent(displayPath);
  std::vector<int> channels = {kReportChannel};
  try {
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      const SiblingRequest& sibling = siblings[i];
      const int channel = siblingChannel(i);
      const std::string shown = siblingShownName(sibling, displayName);
      if (sibling.path) {
        files.openHostFile(sibling.hostPath, shown, channel);
      } else {
        files.openHostFile(siblingHostPath(displayPath, sibling.format), shown, channel,
                           kReportChannel);
      }
      files.writeNamed(channel,
                       siblingBytes(sibling.format, display, words, levels, records, time));
      channels.push_back(channel);
    }
    files.closeTogether(channels);
  } catch (RuntimeError& error) {
    // A sibling's failure names the sibling, yet the sysop still learns what became of the
    // display file; once that was moved into place, the list of new files says so.
    ErrorContext& context = error.context();
    if (!context.replaced || context.replaced->fresh.empty()) context.display = displayFile.left;
    throw;
  }
}

}  // namespace palvex
