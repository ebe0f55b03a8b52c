/*
 * Sends a support mail to an outbox file and checks what an independent mail reader finds in it. A
 * test prepares the log folder under the temporary directory, then sendHelpRequest composes, sends
 * and passes the outbox file to parseMail. That returns lines starting with subject=, defects=,
 * body= or attachment=, which the tests search, and saves the attachments into the out folder for
 * unzip or a plain read. The last test sends nothing and looks at the JSON components instead.
 */
#include "app/diagnostics/feedback_mail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "platform/localized_strings.h"
#include "runtime/log/orv_log.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Error output is merged in, so a failing command explains itself in the assertion text. The
// status is the raw result of pclose, which is good for comparing with 0. When popen fails the
// status is left untouched, so callers start from -1.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int rc = pclose(f);
  if (status) *status = rc;
  return out;
}

// Python's mail parser reads the outbox file: subject, the HTML body, and
// each attachment's type and name; attachments are saved into dir.
std::string parseMail(const fs::path& file, const fs::path& dir) {
  // A part without a file name is taken for the body, and decode=True undoes the transfer encoding
  // so that the saved attachment has its real bytes.
  const std::string script =
      "import sys, os, email, email.policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print('subject=' + m['subject'])\n"
      "print('defects=%d' % len(m.defects))\n"
      "for p in m.walk():\n"
      "    if p.is_multipart(): continue\n"
      "    if p.get_filename() is None:\n"
      "        print('body=%s|%s' % (p.get_content_type(), p.get_content()))\n"
      "        continue\n"
      "    print('attachment=%s|%s' % (p.get_content_type(), p.get_filename()))\n"
      "    open(os.path.join(sys.argv[2], p.get_filename()), 'wb').write(p.get_payload(decode=True))\n";
  // The quoted PYEOF keeps the shell from expanding anything in the script, and the double quotes
  // around the substitution pass it to python3 as one argument.
  return run("python3 -c \"$(cat <<'PYEOF'\n" + script + "PYEOF\n)\" '" + file.string() + "' '" + dir.string() +
             "'");
}

class FeedbackMailTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("python3");
    PORTIVO_REQUIRE_PROGRAM("unzip");
    // Python's open creates files but not folders, so this must exist before a mail is parsed.
    fs::create_directories(out);
  }
  // Sends the help request with logs and parses what reached the outbox.
  std::string sendHelpRequest() {
    auto composer = FeedbackMail::feedbackMailComposerWithLogs(true, FeedbackMail::kHelpRequest);
    EXPECT_EQ(composer->send(), platform::MailComposeResult::Sent);
    return parseMail(composer->outboxFile(), out);
  }
  fs::path out = tmp / "parsed";
};

TEST_F(FeedbackMailTest, HelpRequestCarriesDeviceLinesAndZippedLogs) {
  tmp.write("Library/Private/OrvaneLogs/Portivo.log", "line one\nline two\n");
  tmp.write("Library/Private/OrvaneLogs/Diagnostics/support.plist", "<plist/>");
  std::string parsed = sendHelpRequest();

  EXPECT_NE(parsed.find("subject=" + platform::localizedString("SettingsRequestHelpFromSupportLabelKey") + "\n"),
            std::string::npos)
      << parsed;
  EXPECT_NE(parsed.find("defects=0\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("body=text/html|" + platform::localizedString("RequestHelpFromSupportMailBodyTemplate")),
            std::string::npos)
      << parsed;
  for (const char* key : {"EmailBodyDeviceModel", "EmailBodyOSVersion", "EmailBodyPortivoVersion",
                          "EmailBodyIsJailBroken", "EmailBodyApplicationMemory", "EmailBodyFreeMemory",
                          "EmailBodyTotalMemory"}) {
    std::string label = platform::localizedString(key);
    // Keeps the fixed text before the first placeholder, since the value differs by machine.
    // Without a percent sign find gives npos and the whole label stays.
    label = label.substr(0, label.find('%'));
    EXPECT_NE(parsed.find(label), std::string::npos) << key << "\n" << parsed;
  }
  EXPECT_NE(parsed.find(platform::localizedString("EmailBodyIsJailBroken").substr(0, 10)), std::string::npos);
  EXPECT_NE(parsed.find(": " + platform::localizedString("NoButtonText") + " <br />"), std::string::npos) << parsed;
  size_t lines = 0;
  for (size_t at = parsed.find("<br />"); at != std::string::npos; at = parsed.find("<br />", at + 1)) ++lines;
  // The loop above looks for seven labels, so the count also notices a missing eighth line or an
  // extra one.
  EXPECT_EQ(lines, 9u);  // the main text and eight device lines

  EXPECT_NE(parsed.find("attachment=application/zip|Logs.zip\n"), std::string::npos) << parsed;
  int status = -1;
  std::string test = run("unzip -t '" + (out / "Logs.zip").string() + "'", &status);
  EXPECT_EQ(status, 0) << test;
  // Relative names; the logger's own file of this run may sit beside ours.
  std::string names = run("unzip -Z1 '" + (out / "Logs.zip").string() + "'");
  EXPECT_NE(names.find("Diagnostics/support.plist\n"), std::string::npos) << names;
  EXPECT_NE(names.find("Portivo.log\n"), std::string::npos) << names;
  // Neither the temporary path nor the log folder's name may appear: entries are named from inside
  // that folder.
  EXPECT_EQ(names.find(tmp.path().string()), std::string::npos) << names;
  EXPECT_EQ(names.find("OrvaneLogs/"), std::string::npos) << names;
  EXPECT_EQ(run("unzip -p '" + (out / "Logs.zip").string() + "' Portivo.log"), "line one\nline two\n");
}

TEST_F(FeedbackMailTest, NoLogFolderGivesAnEmptyArchive) {
  // The logger writes to the console only, and the folder it made at start goes.
  OrvLogSetLoggingMode(2);
  OrvLogFlush();
  fs::remove_all(FeedbackMail::logFolder());
  std::string parsed = sendHelpRequest();
  ASSERT_NE(parsed.find("attachment=application/zip|Logs.zip\n"), std::string::npos) << parsed;
  int status = -1;
  std::string list = run("unzip -Z1 '" + (out / "Logs.zip").string() + "'", &status);
  // zipinfo reports an archive without entries as an empty zipfile (status 1).
  EXPECT_NE(list.find("Empty zipfile"), std::string::npos) << list;
  // Sending must not bring the folder back just to have something to pack.
  EXPECT_FALSE(fs::exists(FeedbackMail::logFolder()));
}

TEST_F(FeedbackMailTest, FailedArchiveAttachesThePlainFileUnderItsOwnName) {
  tmp.write("Library/Private/OrvaneLogs/a.log", "first");
  tmp.write("Library/Private/OrvaneLogs/b.log", "second");
  // The archive's place is taken by a folder, so the archive cannot be written.
  fs::create_directories(tmp / "Library/Private/OrvaneLogs.zip");
  std::string parsed = sendHelpRequest();
  // Of the two logs written above, b.log is the one expected; nothing is asserted about a.log.
  EXPECT_NE(parsed.find("attachment=text/plain|b.log\n"), std::string::npos) << parsed;
  EXPECT_EQ(parsed.find("Logs.zip"), std::string::npos) << parsed;
  EXPECT_EQ(testsupport::TempDir::read(out / "b.log"), "second");
}

TEST_F(FeedbackMailTest, FeatureIdeasGoToTheConfiguredAddress) {
  FeedbackMail mail;
  mail.setEmailType(FeedbackMail::kFeatureIdeas);
  auto c = mail.iOSEmailComponents();
  EXPECT_EQ(c["to"], nlohmann::json::array({FeedbackMail::kDefaultFeedbackAddress}));
  EXPECT_EQ(c["subject"], platform::localizedString("EmailSubjectForFeatureIdeasToOrvane"));
  // A mail whose type was not set has no recipient key at all, so the address above comes from the
  // type.
  EXPECT_EQ(FeedbackMail().iOSEmailComponents().contains("to"), false);
}

}  // namespace
