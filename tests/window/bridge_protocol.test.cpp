/*
 * Feeds literal JSON messages, dialog options and dropped URIs to the bridge's parsers, and
 * compares the text its encoders write character by character. Page messages arrive as text that
 * carries a secret, and answers and events leave as script text carrying the same one, so a single
 * constant serves both directions. Parsers return a result whose ok() is asserted before its value
 * is read. The tests share nothing but that constant and can run in any order.
 */
#include "window/bridge_protocol.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The raw string literals below repeat these 32 characters by hand, since a constant cannot be
// spliced into them. Changing the value means changing every copy, and also the "0123" that one
// test searches for.
constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

TEST(BridgeProtocol, MessagesAreReadOnlyWithThisRunsSecret) {
  auto message = parse_bridge_message(
      R"({"secret":"0123456789abcdef0123456789abcdef","id":"p-7","kind":"invoke","name":"get_models_storage","args":{"a":1}})",
      kSecret);
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->call, BridgeCall::Invoke);
  EXPECT_EQ(message->name, "get_models_storage");
  EXPECT_EQ(message->id, "p-7");
  EXPECT_EQ(message->args, Json::parse(R"({"a":1})"));

  // The first five each break one field: the secret's last character, no secret, no id, an empty
  // id, an id that is a number. The last two are not JSON objects at all, and the bare string
  // shows that holding the right secret is not enough without the object around it.
  const std::string_view refused[] = {
      R"({"secret":"0123456789abcdef0123456789abcdeX","id":"p-1","kind":"invoke","name":"x","args":{}})",
      R"({"id":"p-1","kind":"invoke","name":"x","args":{}})",
      R"({"secret":"0123456789abcdef0123456789abcdef","kind":"invoke","name":"x","args":{}})",
      R"({"secret":"0123456789abcdef0123456789abcdef","id":"","kind":"invoke","name":"x","args":{}})",
      R"({"secret":"0123456789abcdef0123456789abcdef","id":7,"kind":"invoke","name":"x","args":{}})",
      R"({"secret":"","kind":"invoke","name":"x"})",
      R"({"secret":"0123456789abcdef0123456789abcdef","kind":"eval","name":"x"})",
      R"({"secret":"0123456789abcdef0123456789abcdef","kind":"invoke"})",
      R"("0123456789abcdef0123456789abcdef")",
      "not json",
  };
  for (std::string_view text : refused) EXPECT_FALSE(parse_bridge_message(text, kSecret).ok()) << text;
}

TEST(BridgeProtocol, TextThatIsNotUnicodeIsRefusedSayingWhat) {
  // What the page's JSON.stringify writes for a text holding a lone surrogate.
  const std::string lone = R"({"secret":"0123456789abcdef0123456789abcdef","id":"p-2","kind":"invoke","name":"export_soft",)"
                           R"("args":{"cues":[{"text":"a\ud83d\ude00b\ud800"}]}})";
  auto refused = parse_bridge_message(lone, kSecret);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), R"(Refused export_soft: its arguments hold \ud800, half of a UTF-16 surrogate pair alone, which is not text.)");
  // Here the lone half is a low one, with no high half before it. The name is empty, so the
  // message names the kind, dialog.save, where the invoke case above named export_soft.
  const std::string dialog = R"({"secret":"0123456789abcdef0123456789abcdef","id":"p-3","kind":"dialog.save","name":"","args":{"title":"\udc00"}})";
  EXPECT_EQ(parse_bridge_message(dialog, kSecret).error(),
            R"(Refused dialog.save: its arguments hold \udc00, half of a UTF-16 surrogate pair alone, which is not text.)");
  // Only this run's page learns why: anyone else gets the same answer as before.
  std::string outside = lone;
  // The first "0123" is the start of the secret, so this changes the secret alone and keeps its
  // length at 32.
  outside.replace(outside.find("0123"), 4, "9999");
  EXPECT_EQ(parse_bridge_message(outside, kSecret).error(), kRefusedCaller);
  // A pair, an escaped backslash before a "u", and other escapes pass as they are.
  auto kept = parse_bridge_message(
      R"({"secret":"0123456789abcdef0123456789abcdef","id":"p-4","kind":"invoke","name":"x","args":{"t":"\ud83d\ude00 \\ud800 \n\u00e9"}})", kSecret);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->args["t"], "\xF0\x9F\x98\x80 \\ud800 \n\xC3\xA9");
}

TEST(BridgeProtocol, EveryCallKindIsKnown) {
  const std::pair<std::string_view, BridgeCall> kinds[] = {{"invoke", BridgeCall::Invoke},
                                                           {"dialog.open", BridgeCall::DialogOpen},
                                                           {"dialog.save", BridgeCall::DialogSave},
                                                           {"openUrl", BridgeCall::OpenUrl},
                                                           {"mediaUrl", BridgeCall::MediaUrl}};
  for (const auto& [kind, call] : kinds) {
    // Built as a value and dumped, so each kind can be put in. It leaves out args on purpose.
    Json text = {{"secret", kSecret}, {"id", "p-1"}, {"kind", kind}, {"name", ""}};
    auto message = parse_bridge_message(text.dump(), kSecret);
    ASSERT_TRUE(message.ok()) << kind;
    EXPECT_EQ(message->call, call);
    // Missing args are read as an empty object, not as null.
    EXPECT_EQ(message->args, Json::object());
  }
}

TEST(BridgeProtocol, RepliesAnswersAndEventsTravelAsJsonText) {
  EXPECT_EQ(encode_reply(Reply::resolve(Json{{"a", 1}})), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(encode_reply(Reply::reject("Could not read x: denied")), R"({"ok":false,"value":"Could not read x: denied"})");
  // A null result still writes its "value" member, so the reply has the same two members in each
  // case.
  EXPECT_EQ(encode_reply(Reply::resolve(nullptr)), R"({"ok":true,"value":null})");

  std::string script = event_delivery_script(kSecret, "export-progress", Json{{"message", "a\"b</script>\n"}});
  // The && in front makes the script do nothing when the page has not defined the function. The
  // quote and the newline in the message are escaped, while the closing tag passes through
  // unchanged.
  EXPECT_EQ(script,
            "window.__QUORVANE_DELIVER__ && window.__QUORVANE_DELIVER__(\"0123456789abcdef0123456789abcdef\","
            "\"export-progress\",{\"message\":\"a\\\"b</script>\\n\"});");

  // An object answer is dumped to JSON and then quoted again as a string, so {"__proto__": becomes
  // {\"__proto__\": with 0 before it; the text answer below has 1. The second quoting matters for
  // this key: in a JavaScript object literal it would set the prototype, while JSON.parse makes it
  // an ordinary property.
  EXPECT_EQ(answer_delivery_script(kSecret, "p-\"1", Reply::resolve(Json{{"__proto__", "a\u2028"}})),
            "window.__QUORVANE_ANSWER__ && window.__QUORVANE_ANSWER__(\"0123456789abcdef0123456789abcdef\","
            "\"p-\\\"1\",true,0,\"{\\\"__proto__\\\":\\\"a\u2028\\\"}\");");
  // A text answer is a string literal, quoted once: the page takes it as it is.
  EXPECT_EQ(answer_delivery_script(kSecret, "p-2", Reply::reject("Could not read \"x\"\n")),
            "window.__QUORVANE_ANSWER__ && window.__QUORVANE_ANSWER__(\"0123456789abcdef0123456789abcdef\","
            "\"p-2\",false,1,\"Could not read \\\"x\\\"\\n\");");
}

TEST(BridgeProtocol, TheScriptCarriesTheSecretAndDefinesTheBridge) {
  std::string script = build_bridge_script(kSecret);
  // The script is searched as text and not run, so these expectations depend on its exact spelling
  // and spacing.
  EXPECT_NE(script.find("const SECRET = \"0123456789abcdef0123456789abcdef\";"), std::string::npos);
  for (std::string_view part : {"\"__QUORVANE__\"", "\"__QUORVANE_ANSWER__\"", "invoke:", "listen,", "open:", "save:", "openUrl:", "mediaUrl:"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
  EXPECT_NE(script.find("webFontCss: null,"), std::string::npos);
  // The stray quote in the URL must come out as \", otherwise it would end the string literal
  // early and break the whole script.
  std::string with_fonts = build_bridge_script(kSecret, "http://127.0.0.1:9/\"x");
  EXPECT_NE(with_fonts.find("webFontCss: \"http://127.0.0.1:9/\\\"x\","), std::string::npos) << "a JSON text, quoted";
}

TEST(BridgeProtocol, DroppedFilesBecomeLocalPaths) {
  // An empty host and localhost both mean this machine and give a path, while a named server gives
  // none. Escapes are decoded to bytes, so %C3%A4 becomes the two UTF-8 bytes of one letter. A %00
  // is refused because a zero byte would cut a C path short, and %zz because it is not
  // hexadecimal.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"file:///home/me/My%20Video.mp4", "/home/me/My Video.mp4"},
      {"file://localhost/home/me/a.mkv", "/home/me/a.mkv"},
      {"FILE:///tmp/%C3%A4.mp4", "/tmp/\xC3\xA4.mp4"},
      {"file://server/share/a.mp4", std::nullopt},
      {"https://example.org/a.mp4", std::nullopt},
      {"file:///a%00b.mp4", std::nullopt},
      {"file:///a%zz.mp4", std::nullopt},
      {"file:relative.mp4", std::nullopt},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(path_from_file_uri(uri), path) << uri;

  // Entries without a local path are left out and the rest keep their order. There is no payload
  // at all only when nothing is left, as in the last check.
  auto payload = drag_drop_payload({"https://example.org/x", "file:///v/one.mp4", "file:///v/two%20b.srt"});
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(to_compact_json(*payload), R"({"paths":["/v/one.mp4","/v/two b.srt"]})");
  EXPECT_FALSE(drag_drop_payload({"https://example.org/x"}).has_value());
}

TEST(BridgeProtocol, DialogOptions) {
  auto options = parse_dialog_options(Json::parse(
      R"({"title":"Open video","defaultPath":null,"multiple":true,
          "filters":[{"name":"Video","extensions":["mp4","mkv"]},{"name":"All","extensions":["*"]}]})"));
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->title, "Open video");
  // An explicit null counts the same as a missing option.
  EXPECT_FALSE(options->default_path.has_value());
  EXPECT_TRUE(options->multiple);
  EXPECT_FALSE(options->directory);
  ASSERT_EQ(options->filters.size(), 2u);
  EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"mp4", "mkv"}));

  // Json() is null, so a call without options is accepted just like an empty object.
  EXPECT_TRUE(parse_dialog_options(Json()).ok());
  EXPECT_TRUE(parse_dialog_options(Json::object()).ok());
  // Each text is valid JSON, so Json::parse succeeds and the refusal comes from a wrong type or a
  // missing member, down to a number inside an extension list.
  for (std::string_view bad : {R"([])", R"({"title":5})", R"({"multiple":"yes"})", R"({"filters":{}})",
                               R"({"filters":[{"name":"x"}]})", R"({"filters":[{"name":"x","extensions":[1]}]})"}) {
    EXPECT_FALSE(parse_dialog_options(Json::parse(bad)).ok()) << bad;
  }
}

}  // namespace
}  // namespace qv
