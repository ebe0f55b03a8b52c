/*
 * Composes mails, sends them to an outbox folder below the test's temporary folder, and has
 * Python's mail parser read the files back. Setters only store values; message() and send() are
 * where a bad header value comes to light. The outcome of send() or cancel() also reaches the
 * delegate, which a Recorder stands in for, and the tests compare its whole list so that a doubled
 * or missing report fails. Refused and cancelled mails must leave nothing in the outbox.
 */
#include "platform/mail_composer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "support/peer.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// Keeps every result in order but only the latest error text, which is empty when the call came
// without an error.
struct Recorder : MailComposeDelegate {
  std::vector<MailComposeResult> results;
  std::string lastError;
  void mailComposeControllerDidFinish(MailComposer&, MailComposeResult r, const base::Error* e) override {
    results.push_back(r);
    lastError = e ? e->description() : "";
  }
};

// Python's mail parser is an independent reader of what we wrote.
std::string parseWithPython(const std::filesystem::path& file) {
  const std::string script =
      "import sys, email, email.policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print('subject=' + m['subject'])\n"
      "print('to=' + str(m['to']))\n"
      "print('type=' + m.get_content_type())\n"
      "print('defects=%d' % len(m.defects))\n"
      "for p in m.walk():\n"
      "    if p.is_multipart(): continue\n"
      "    d = p.get_payload(decode=True)\n"
      "    print('part=%s|%s|%s|%d' % (p.get_content_type(), p.get_filename(), d.hex(), len(p.defects)))\n";
  // The quoted heredoc marker keeps the shell from expanding anything in the script. The file path
  // stands in single quotes, so it must not contain one itself. Python's error output is merged
  // in, so a traceback shows up in the failed comparison.
  std::string cmd = "python3 -c \"$(cat <<'PYEOF'\n" + script + "PYEOF\n)\" '" + file.string() + "' 2>&1";
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  // The bytes must be unsigned: a negative char shifted right would index before the digit table.
  // The result matches Python's bytes.hex(), for example 'x' is 0x78 and gives "78".
  for (unsigned char c : s) {
    o.push_back(d[c >> 4]);
    o.push_back(d[c & 15]);
  }
  return o;
}

class MailComposerTest : public testsupport::TempDirTest {};

TEST_F(MailComposerTest, MessageWithAttachmentsGoesToTheOutbox) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  ASSERT_TRUE(MailComposer::canSendMail());
  Recorder rec;
  MailComposer mail;
  mail.setMailComposeDelegate(&rec);
  mail.setSubject("Request Help from Support – 5★");
  mail.setToRecipients({"support@example.com", "second@example.com"});
  mail.setMessageBody("Hello <br /> Device model: Tablet", true);
  std::vector<uint8_t> zip(5000);
  // Since 7 and 256 share no factor, the data runs through all 256 byte values, line breaks and
  // zero included, and repeats. At i = 37 the product 259 wraps to 3.
  for (size_t i = 0; i < zip.size(); ++i) zip[i] = uint8_t(i * 7);
  mail.addAttachmentData(zip, "application/zip", "Logs.zip");
  const std::string info = "DeviceModel: Tablet\nOSVersion: 12.4\n";
  mail.addAttachmentData({info.begin(), info.end()}, "text/plain", "Device Information.txt");
  // An empty type is expected to arrive as application/octet-stream, and the name must survive
  // with its quotes and its non-ASCII letter.
  mail.addAttachmentData({'x'}, "", "naïve \"name\".bin");

  ASSERT_EQ(mail.send(), MailComposeResult::Sent);
  ASSERT_EQ(rec.results, std::vector<MailComposeResult>{MailComposeResult::Sent});
  ASSERT_EQ(mail.outboxFile().parent_path(), tmp.path() / "Library" / "Outbox");
  struct stat st {};
  ASSERT_EQ(stat(mail.outboxFile().c_str(), &st), 0);
  // The mask leaves only the permission bits: the owner alone may read and write the mail.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string parsed = parseWithPython(mail.outboxFile());
  // The script skips multipart containers, so only leaf parts are listed: the text made from the
  // HTML, the HTML itself, then the attachments in the order they were added. The blanks around
  // the br tag do not reach the text part.
  const std::string expected =
      "subject=Request Help from Support – 5★\n"
      "to=support@example.com, second@example.com\n"
      "type=multipart/mixed\n"
      "defects=0\n"
      "part=text/plain|None|" + hex("Hello\nDevice model: Tablet") + "|0\n"
      "part=text/html|None|" + hex("Hello <br /> Device model: Tablet") + "|0\n"
      "part=application/zip|Logs.zip|" + hex(std::string(zip.begin(), zip.end())) + "|0\n"
      "part=text/plain|Device Information.txt|" + hex(info) + "|0\n"
      "part=application/octet-stream|naïve \"name\".bin|78|0\n";
  EXPECT_EQ(parsed, expected);
}

TEST_F(MailComposerTest, PlainBodyWithoutAttachmentsIsOnePart) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  MailComposer mail;
  mail.setSubject("Share settings");
  mail.setMessageBody("line one\nline two", false);
  ASSERT_EQ(mail.send(), MailComposeResult::Sent);
  std::string parsed = parseWithPython(mail.outboxFile());
  // Without recipients there is no To header, hence None, and sending still succeeds. The single
  // part is the message itself, with no multipart wrapper around it.
  EXPECT_EQ(parsed, "subject=Share settings\nto=None\ntype=text/plain\ndefects=0\npart=text/plain|None|" +
                        hex("line one\nline two") + "|0\n");
}

// An HTML body goes as multipart/alternative: its text beside it, which is
// also what the sheet shows.
TEST_F(MailComposerTest, AnHtmlBodysTextIsWhatAReaderSees) {
  // Tags are removed and entities decoded without the decoded text being taken for tags, so an
  // escaped b tag stays visible. What is no valid entity stays as written: an unknown name, a lone
  // ampersand, &pname without its semicolon, and D800, which is a surrogate and no character. Runs
  // of white space shrink to one blank, and a tag cut off by the end of the text is dropped.
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Open this link:</p>x://a?s=1&pname=A%26B<p>Help: h</p>", "Open this link:\nx://a?s=1&pname=A%26B\nHelp: h"},
      {"one<br>two<BR/>  three", "one\ntwo\nthree"},
      {"R&amp;D &lt;b&gt; &#233;&#x263A; &bogus; &#xD800; &", "R&D <b> \u00e9\u263a &bogus; &#xD800; &"},
      {"  spaced\r\n  out\t", "spaced out"},
      {"cut off <a href=\"x", "cut off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    MailComposer mail;
    mail.setMessageBody(c.html, true);
    EXPECT_EQ(mail.plainBody(), c.text);
  }
  MailComposer plain;
  plain.setMessageBody("<p> stays", false);
  EXPECT_EQ(plain.plainBody(), "<p> stays");
}

TEST_F(MailComposerTest, LineBreaksInHeaderValuesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(MailComposer&)> set;
  };
  // In a mail header a line break ends the field, so the rest of the value would be read as a
  // header of its own. A lone CR, a lone LF and one at the very end count as well. The last case
  // has no break: a type with a parameter is refused too.
  const Case cases[] = {
      {"subject", [](MailComposer& m) { m.setSubject("Hi\r\nBcc: victim@example.com"); }},
      {"subject", [](MailComposer& m) { m.setSubject("Hi\nX-Injected: 1"); }},
      {"recipient", [](MailComposer& m) { m.setToRecipients({"a@example.com\r\nBcc: b@example.com"}); }},
      {"recipient", [](MailComposer& m) { m.setCcRecipients({"a@example.com\n"}); }},
      {"recipient", [](MailComposer& m) { m.setBccRecipients({"\ra@example.com"}); }},
      {"attachment name", [](MailComposer& m) { m.addAttachmentData({1}, "text/plain", "a\r\nContent-Type: x"); }},
      {"attachment type", [](MailComposer& m) { m.addAttachmentData({1}, "text/plain\r\nX: 1", "a.txt"); }},
      {"attachment type", [](MailComposer& m) { m.addAttachmentData({1}, "text/plain; charset=\"x\"", "a.txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    MailComposer mail;
    mail.setMailComposeDelegate(&rec);
    c.set(mail);
    base::Error err;
    EXPECT_FALSE(mail.message(&err));
    EXPECT_EQ(err.code, MailComposer::kBadHeaderValue);
    EXPECT_EQ(mail.send(), MailComposeResult::Failed);
    // One entry proves that message() above failed without telling the delegate; only send()
    // reports.
    EXPECT_EQ(rec.results, std::vector<MailComposeResult>{MailComposeResult::Failed});
    EXPECT_NE(rec.lastError.find(c.what), std::string::npos) << rec.lastError;
    EXPECT_TRUE(mail.outboxFile().empty());
  }
  // The folder may not have been created at all, and is_empty() throws on a missing path, so it is
  // asked only after exists() said yes.
  std::error_code ec;
  EXPECT_TRUE(!std::filesystem::exists(MailComposer::outboxDirectory(), ec) ||
              std::filesystem::is_empty(MailComposer::outboxDirectory()));
}

TEST_F(MailComposerTest, CancelReportsAndWritesNothing) {
  Recorder rec;
  MailComposer mail;
  mail.setMailComposeDelegate(&rec);
  mail.cancel();
  EXPECT_EQ(rec.results, std::vector<MailComposeResult>{MailComposeResult::Cancelled});
  std::error_code ec;
  EXPECT_TRUE(!std::filesystem::exists(MailComposer::outboxDirectory(), ec) ||
              std::filesystem::is_empty(MailComposer::outboxDirectory()));
}

}  // namespace
}  // namespace platform
