/*
 * Checks the signature verifier from two sides: against signatures made by the test support's own
 * key, and against the real minisign tool. The first two tests plant a file and pass its path, the
 * expected name, a signature text and a public key; a table of bad inputs pins the exact sentence
 * of each refusal. The last test has the tool sign and the verifier check, then swaps the roles,
 * which ties the support key's format to the tool's.
 */
#include "installs/signature.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/spawn.h"
#include "support/minisign.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

using Mode = test::SigningKey::Mode;
const std::string kName = "Kestrip_v1.4.2_UE5.4.zip";

// The members initialise in this order, so root must stay above file, whose path is built from it.
struct Signed {
  test::TempRoot root;
  test::SigningKey key;
  std::filesystem::path file = root / kName;
  Signed() { test::write_text(file, "PK\x03\x04 the plugin build " + std::string(5000, 'z')); }
};

TEST(Signature, AcceptsPrehashedAndLegacySignaturesOfTheFile) {
  Signed s;
  // No mode is passed to the verifier, so it has to tell the two formats apart from the signature
  // text itself.
  for (Mode m : {Mode::prehashed, Mode::legacy}) {
    auto sig = s.key.sign(test::read_text(s.file), kName, m);
    auto r = verify_signature(s.file, kName, sig, s.key.public_key());
    EXPECT_TRUE(r) << r.error();
    // Windows line ends in the signature file are fine too.
    auto crlf = verify_signature(s.file, kName, text::replace_all(sig, "\n", "\r\n"), s.key.public_key());
    EXPECT_TRUE(crlf) << crlf.error();
  }
}

TEST(Signature, RefusesEveryBadSignatureWithOneSentenceNamingTheFile) {
  Signed s;
  const std::string content = test::read_text(s.file);
  const std::string good = s.key.sign(content, kName);
  auto lines = text::split(good, '\n', false);
  // Swaps one line of the good signature and keeps the others. Index 0 is the untrusted comment, 1
  // the signature, 2 the trusted comment and 3 the signature that covers 1 and 2.
  auto with_line = [&](size_t i, std::string line) {
    auto l = lines;
    l[i] = std::move(line);
    std::string out;
    for (auto& x : l) out += x + "\n";
    return out;
  };
  std::string flipped_sig = lines[1];
  // The key id ends within the 14th character, so index 20 lies in the signature bytes. A and B
  // are both base64 letters: the text still decodes and fails at the signature check.
  flipped_sig[20] = flipped_sig[20] == 'A' ? 'B' : 'A';
  const std::string prefix = "Could not verify " + kName + ": ";
  struct Case {
    const char* what;
    std::string signature;
    std::string key;
    std::string text;
  };
  const std::string pk = s.key.public_key();
  // Several cases pass one check to reach the next: a key with the same id fails at the signature,
  // a changed trusted comment leaves the file's signature valid and fails at the second one, and a
  // properly signed comment still fails when its file field is missing or merely begins with the
  // right name.
  const Case cases[] = {
      {"empty", "", pk, "its signature is not a minisign signature."},
      {"not minisign", "hello\nworld\n", pk, "its signature is not a minisign signature."},
      {"three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", pk,
       "its signature is not a minisign signature."},
      {"bad base64", with_line(1, "RUT!!!!"), pk, "its signature is not a minisign signature."},
      {"blank signature line", with_line(1, ""), pk, "its signature is not a minisign signature."},
      {"signature line of spaces", with_line(1, "   \r"), pk, "its signature is not a minisign signature."},
      {"unknown algorithm", with_line(1, "RX" + lines[1].substr(2)), pk, "its signature is not a minisign signature."},
      {"foreign key", test::SigningKey().sign(content, kName), pk, "it was signed with another key."},
      {"forged key id", s.key.with_same_id().sign(content, kName), pk, "its signature does not match the file."},
      {"tampered signature", with_line(1, flipped_sig), pk, "its signature does not match the file."},
      {"tampered trusted comment", with_line(2, "trusted comment: timestamp:1700000000\tfile:" + kName + "\thashed "),
       pk, "its trusted comment does not match its signature."},
      {"made for another file", s.key.sign(content, "Kestrip_v9.9_UE5.4.zip"), pk,
       "its signature was made for another file."},
      {"names no file", s.key.sign(content, kName, Mode::prehashed, "timestamp:1700000000"), pk,
       "its signature was made for another file."},
      {"name only as a prefix", s.key.sign(content, kName, Mode::prehashed, "file:" + kName + ".old"), pk,
       "its signature was made for another file."},
      {"malformed configured key", good, "RWQAAAAAAAAAAPLACEHOLDERPLACEHOLDERPLACEHOLDERPLACEHOLDER",
       "the program's public key is not a minisign key."},
      {"empty configured key", good, "", "the program's public key is not a minisign key."},
      {"configured key of spaces", good, " \t ", "the program's public key is not a minisign key."},
  };
  for (const auto& c : cases) {
    auto r = verify_signature(s.file, kName, c.signature, c.key);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), prefix + c.text) << c.what;
  }

  // This stays after the table, whose cases need the bytes that good was made for.
  test::write_text(s.file, content + "x");  // the file changed after signing
  auto tampered = verify_signature(s.file, kName, good, pk);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), prefix + "its signature does not match the file.");
}

// The verifier against Debian's minisign tool, both ways.
TEST(Signature, AgreesWithTheMinisignTool) {
  test::TempRoot root;
  const auto tool = std::filesystem::path("/usr/bin/minisign");
  ASSERT_TRUE(std::filesystem::exists(tool)) << "the minisign package is a test dependency";
  // -W makes a key without a password, so the tool has no reason to prompt and hold the test.
  auto gen = platform::run({tool, {"-G", "-W", "-p", (root / "k.pub").string(), "-s", (root / "k.sec").string()}});
  ASSERT_TRUE(gen && gen->code == 0);
  // The first line of a minisign public key file is a comment; the key itself is the second.
  std::string pub = text::split(test::read_text(root / "k.pub"), '\n', false).at(1);
  auto file = root / kName;
  test::write_text(file, std::string(100000, 'q'));

  for (bool legacy : {false, true}) {
    std::vector<std::string> args = {"-S", "-s", (root / "k.sec").string(), "-m", file.string()};
    if (legacy) args.insert(args.begin() + 1, "-l");
    auto sign = platform::run({tool, args});
    ASSERT_TRUE(sign && sign->code == 0);
    std::string sig = test::read_text(file.string() + ".minisig");
    auto r = verify_signature(file, kName, sig, pub);
    EXPECT_TRUE(r) << (legacy ? "legacy: " : "prehashed: ") << r.error();
    auto other = verify_signature(file, kName, sig, test::SigningKey().public_key());
    EXPECT_FALSE(other);
  }

  // And the tool accepts what the tests' own key signs, so the other tests sign like the maker.
  test::SigningKey key;
  // The tool looks for the file's name plus .minisig, where its own last signature stands until
  // this call replaces it.
  key.sign_file(file);
  auto check = platform::run({tool, {"-V", "-q", "-P", key.public_key(), "-m", file.string()}});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->code, 0);
}

}  // namespace
}  // namespace hub::installs
