#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform_os/text.h"

using platform_os::appendJsonQuoted;
using platform_os::percentEncode;
using platform_os::maskSecrets;
using platform_os::MaskStyle;

namespace {

TEST(Text, PercentEncodeKeepsUnreservedAndEscapesTheRest) {
  EXPECT_EQ("a%20b%26c%3Dd%2F%E4%B8%AD~._-%25", percentEncode("a b&c=d/\xe4\xb8\xad~._-%"));
  EXPECT_EQ("AZaz09", percentEncode("AZaz09"));
  EXPECT_EQ("%00%7F%FF", percentEncode(std::string("\0\x7f\xff", 3)));
  EXPECT_EQ("", percentEncode(""));
}

TEST(Text, PercentEncodeKeepSetAndFormSpaces) {
  EXPECT_EQ("a+b~%2F", percentEncode("a b~/", "-._~", true));
  EXPECT_EQ("a/b%2Bc", percentEncode("a/b+c", "/"));
  EXPECT_EQ("%2D%00", percentEncode(std::string("-\0", 2), "")) << "a NUL is never in the keep set";
}

TEST(Text, JsonQuotedEscapesQuotesBackslashesAndControls) {
  std::string out = "x=";
  appendJsonQuoted(out, std::string("a\"b\\c\b\f\n\r\t\x01\x1f\0 \x7f\xe4\xb8\xad/", 19));
  EXPECT_EQ("x=\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\\u0000 \x7f\xe4\xb8\xad/\"", out);
}

// Every credential key in every form log text carries it, with values that
// hold the characters that end a bare value elsewhere.
TEST(Text, MaskerHidesEveryCredentialInEveryForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // query strings and form bodies, every key, any case
      {"https://h/p?a=1&token=T0k&b=2", "https://h/p?a=1&token=***&b=2"},
      {"access_token=A%2Fb%3D&x=1", "access_token=***&x=1"},
      {"Sign=s1&Signature=s2&PASSWORD=p&passwd=q", "Sign=***&Signature=***&PASSWORD=***&passwd=***"},
      {"secret=a&appkey=b&app_key=c&ticket=d&auth_key=e", "secret=***&appkey=***&app_key=***&ticket=***&auth_key=***"},
      {"txSecret=a&userSig=b&genUserSig=c&roomToken=d", "txSecret=***&userSig=***&genUserSig=***&roomToken=***"},
      {"pwd=a+b+c;next=1", "pwd=***;next=1"},
      {"token=a=b=c&x=1", "token=***&x=1"},
      // JSON with any whitespace around the colon; quotes, ampersands and escapes inside
      {R"({"token":"X","n":1})", R"({"token":"***","n":1})"},
      {R"({"token" : "a b&c=d","n":1})", R"({"token" : "***","n":1})"},
      {"{\"userSig\"\t:\n\"q\\\"uote\",\"n\":1}", "{\"userSig\"\t:\n\"***\",\"n\":1}"},
      {R"({"genUserSig": 12345, "n":1})", R"({"genUserSig": ***, "n":1})"},
      {R"({"sdp":"{\"token\":\"in\\\"ner\",\"x\":1}"})", R"({"sdp":"{\"token\":\"***\",\"x\":1}"})"},
      {R"({'secret': 'single quoted'})", R"({'secret': '***'})"},
      // key: value
      {"password: hunter2, user: bob", "password: ***, user: bob"},
      {"X-Auth-Token: abc\r\nHost: h", "X-Auth-Token: ***\r\nHost: h"},
      // a URL that is itself a query value, plain, percent-encoded once or twice
      {"u=https://cdn/x.flv?token=T&auth_key=K&v=1", "u=https://cdn/x.flv?token=***&auth_key=***&v=1"},
      {"u=https%3A%2F%2Fcdn%2Fx%3Ftoken%3DT%2526z%26auth_key%3DK&v=1",
       "u=https%3A%2F%2Fcdn%2Fx%3Ftoken%3D***%26auth_key%3D***&v=1"},
      {"u=h%253Ftoken%253DT%2526b%253D1", "u=h%253Ftoken%253D***%2526b%253D1"},
      {"q=%7B%22token%22%3A%22a%26b%22%7D", "q=%7B%22token%22%3A%22***%22%7D"},
      // SDP, also as an escaped JSON member
      {"v=0\r\na=ice-ufrag:U\r\na=ice-pwd:P/w+d=\r\n", "v=0\r\na=ice-ufrag:U\r\na=ice-pwd:***\r\n"},
      {R"({"sdp":"v=0\r\na=ice-pwd:P1\r\n"})", R"({"sdp":"v=0\r\na=ice-pwd:***\r\n"})"},
      {"ice_pwd:abc icePwd = \"q\"", "ice_pwd:*** icePwd = \"***\""},
      // HTTP authorization, whose value holds a blank; JSON too
      {"Authorization: Bearer eyJ.x.y\r\nHost: h", "Authorization: ***\r\nHost: h"},
      {"proxy-authorization: Basic dTpw", "proxy-authorization: ***"},
      {R"({"Authorization":"Bearer B1","n":1})", R"({"Authorization":"***","n":1})"},
      // array and object values are masked whole, nested brackets and quoted brackets too
      {R"({"sign":["S1","S2"],"n":1})", R"({"sign":[***],"n":1})"},
      {R"({"token":{"v":"T1","w":{"x":"]}"}},"n":1})", R"({"token":{***},"n":1})"},
      {"sign: [\"a\", \"b\"] next", "sign: [***] next"},
      // key names for API keys, stream keys and signatures
      {"apikey=a&api_key=b&X-Api-Key=c&streamKey=d&stream_key=e", "apikey=***&api_key=***&X-Api-Key=***&streamKey=***&stream_key=***"},
      {"sig=a&credential=b&credentials=c", "sig=***&credential=***&credentials=***"},
      // look-alikes and empty values stay
      {"tokenExpire=3600 signalServer=ws://x tokens are counted", "tokenExpire=3600 signalServer=ws://x tokens are counted"},
      {"token=&sign=", "token=&sign="},
      {R"({"token":""})", R"({"token":""})"},
      // unterminated quote: masked to the end
      {R"({"token":"abc)", R"({"token":"***)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, maskSecrets(c.in)) << c.in;
}

TEST(Text, MaskerLeavesTextWithoutCredentialsByteForByte) {
  const std::string texts[] = {
      "", "plain words, 100% = 1 & 2: \"quoted\"", std::string("bin\0ary=\xff\x80", 10),
      "https://h/p?uid=1&streamName=s%26t&ts=9#frag", "{\"uid\":1,\"kind\":\"v\",\"ice-ufrag\":\"u\"}",
      "ice_pwd:24 ice-pwd length 22", "<keyframe>1</keyframe><monkey/>",
      "a=ice-ufrag:x\r\na=fingerprint:sha-256 AB:CD\r\n"};
  for (const auto& t : texts) EXPECT_EQ(t, maskSecrets(t));
}

TEST(Text, MaskerStylesKeepAPrefixOrLeaveTheValueOut) {
  EXPECT_EQ("token=ab*****&x=1", maskSecrets("token=abcdefg&x=1", MaskStyle::kKeepTwo));
  EXPECT_EQ("{\"sign\":\"**\"}", maskSecrets("{\"sign\":\"ab\"}", MaskStyle::kKeepTwo));
  EXPECT_EQ("u?token=&x=1 {\"userSig\":\"\"}", maskSecrets("u?token=T%3D&x=1 {\"userSig\":\"a b\"}", MaskStyle::kOmit));
  EXPECT_EQ("u?token=&x=1\r\na=ice-pwd:***\r\n{\"password\":\"***\"}",
            maskSecrets("u?token=T&x=1\r\na=ice-pwd:P\r\n{\"password\":\"p w\"}", MaskStyle::kOmitButStarPasswords));
}

// Stream URLs carry their stream key in the path: it is masked with the
// credential queries, the user information and the fragment; the host, the
// application and the other query keys stay readable.
TEST(Text, StreamUrlMaskerHidesTheStreamKeyUserAndFragment) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"rtmp://127.0.0.1:1935/live/s3cr3tKey", "rtmp://127.0.0.1:1935/live/***"},
      {"RTMPS://cdn.example/app/key/more?token=T&x=1", "RTMPS://cdn.example/app/***?token=***&x=***"},
      {"rtmp://host/live/key#frag", "rtmp://host/live/***#***"},
      {"rtmp://host/live/", "rtmp://host/live/"},
      {"rtmp://host/live", "rtmp://host/live"},
      {"rtmp://host", "rtmp://host"},
      // user information, whatever the scheme, and fragments always
      {"rtmp://user:pw@127.0.0.1:1935/live/k?token=T", "rtmp://***@127.0.0.1:1935/live/***?token=***"},
      {"https://u:p@h/p/q?uid=1#s3cr3t", "https://***@h/p/q?uid=1#***"},
      {"http://p@ss@h:8080", "http://***@h:8080"},
      {"https://h/p#", "https://h/p#"},
      {"https://h/p/a@b?x=1", "https://h/p/a@b?x=***"},
      // the stream key of an HTTP-FLV address, its extension kept
      {"http://127.0.0.1:8080/live/s3cr3tKey.flv", "http://127.0.0.1:8080/live/***.flv"},
      {"HTTPS://cdn/app/KEY.FLV?txSecret=S&txTime=5", "HTTPS://cdn/app/***.FLV?txSecret=***&txTime=5"},
      {"http://h/live/.flv", "http://h/live/.flv"},
      {"https://h/p/q?sign=S", "https://h/p/q?sign=***"},
      {"https://h/page.html?uid=1", "https://h/page.html?uid=1"},
      {"no url at all", "no url at all"},
      {"token=abc", "token=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, platform_os::maskStreamUrl(c.in)) << c.in;
}

// A URL's query shows only the values of harmless keys: any other key may be a
// CDN's or a service's credential under a name of its own. Tokens in the path
// of playlists and segments, SRT passphrases, WebRTC stream keys and URLs
// nested in a query go too.
TEST(Text, UrlMaskerHidesEveryQueryValueButHarmlessOnesAndPathTokens) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      // query keys of CDNs and services that name no credential
      {"https://cdn/live/a.flv?k=SECRET&uid=7", "https://cdn/live/***.flv?k=***&uid=7"},
      {"https://h/p?auth=1-0-0-abc&Policy=eyJ&jwt=e.y.j&session=S1&key=K1&hdnts=exp=1~hmac=ab",
       "https://h/p?auth=***&Policy=***&jwt=***&session=***&key=***&hdnts=***"},
      {"https://h/p?TOKEN", "https://h/p?***"},
      {"https://h/p?tok%65n=T1&ts=9", "https://h/p?tok%65n=***&ts=9"},
      {"https://h/p?u%69d=5&tok%2565n=T2", "https://h/p?u%69d=5&tok%2565n=***"},
      {"https://h/p?a=&v=2&&b", "https://h/p?a=&v=2&&***"},
      // the harmless keys stay readable, any letter case
      {"https://h/p?uid=1&roomId=2&txTime=5&version=3&Format=flv", "https://h/p?uid=1&roomId=2&txTime=5&version=3&Format=flv"},
      // HLS and DASH: token path segments go, the file's extension and plain segments stay
      {"https://cdn/hls/a1b2c3d4e5f6a7b8c9d0/index.m3u8", "https://cdn/hls/***/index.m3u8"},
      {"https://cdn/__token__=exp=17~acl=/*~hmac=9f8e/live/index.m3u8?uid=1",
       "https://cdn/***/***/live/index.m3u8?uid=1"},
      {"https://cdn/dash/Zm9vYmFyYmF6cXV4MTIz/manifest.mpd", "https://cdn/dash/***/manifest.mpd"},
      {"http://cdn/live/seg/3f2a9c1d7b8e4f60a1b2.ts", "http://cdn/live/seg/***.ts"},
      {"https://cdn/vod/lesson/chunk-1.m4s", "https://cdn/vod/lesson/chunk-1.m4s"},
      {"https://cdn/a1b2c3d4e5f6a7b8c9d0/page.html", "https://cdn/a1b2c3d4e5f6a7b8c9d0/page.html"},
      // SRT, WebRTC, RTMP with everything at once
      {"srt://h:9000?streamid=#!::r=live/KEY,m=publish&passphrase=pass1234&latency=200",
       "srt://h:9000?streamid=#***"},
      {"srt://h:9000?mode=caller&passphrase=pass1234", "srt://h:9000?mode=***&passphrase=***"},
      {"webrtc://h/live/KEY", "webrtc://h/live/***"},
      {"rtmp://user:PASSWORD@host/live/STREAMKEY?k=SECRET#frag", "rtmp://***@host/live/***?k=***#***"},
      // a URL nested as a query value goes with the value
      {"https://h/p?redirect=rtmp://user:PASS@h2/app/KEY", "https://h/p?redirect=***"},
      {"https://h/p?next=rtmp%3A%2F%2Fuser%3APASS%40h2%2Fapp%2FKEY&v=1", "https://h/p?next=***&v=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, platform_os::maskStreamUrl(c.in)) << c.in;
  // In text: a URL that ends at an escaped quote keeps the escape; JSON members around it are masked too.
  EXPECT_EQ(platform_os::maskUrlsInText(R"({"msg":"{\"url\":\"https://h/p?k=S\",\"passphrase\":\"x\"}"})"),
            R"({"msg":"{\"url\":\"https://h/p?k=***\",\"passphrase\":\"***\"}"})");
  EXPECT_EQ(platform_os::maskUrlsInText("u=srt://h:1?passphrase=P", {"appId"}, MaskStyle::kOmit),
            "u=srt://h:1?passphrase=");
  // A URL right after another is masked on its own: a nested one shows its host only.
  EXPECT_EQ(platform_os::maskUrlsInText("go https://h/p?redirect=rtmp://user:PASS@h2/app/KEY&v=1 now"),
            "go https://h/p?redirect=rtmp://***@h2/app/*** now");
  EXPECT_EQ(platform_os::maskUrlsInText("rtmp://a/live/K1==>rtmp://b/live/K2"), "rtmp://a/live/***==>rtmp://b/live/***");
  // A bracket the URL did not open ends it; a host in brackets does not.
  EXPECT_EQ(platform_os::maskUrlsInText("url[rtmp://h/live/K] (see rtmp://[::1]:1935/live/K2) <https://h/p?k=S>"),
            "url[rtmp://h/live/***] (see rtmp://[::1]:1935/live/***) <https://h/p?k=***>");
}

// URLs inside free text: each masked as a stream URL, the rest as any text.
TEST(Text, UrlsInTextAreMaskedAsStreamUrls) {
  EXPECT_EQ(platform_os::maskUrlsInText(
                R"({"urls":["http://u:p@h/live/KEY.flv?txSecret=S","rtmp://h/app/KEY2"],"token":"T","n":"a://"})"),
            R"({"urls":["http://***@h/live/***.flv?txSecret=***","rtmp://h/app/***"],"token":"***","n":"a://"})");
  EXPECT_EQ(platform_os::maskUrlsInText("Opening 'https://h/a.flv#k' for reading, ://x"),
            "Opening 'https://h/***.flv#***' for reading, ://x");
}

// What a log line names of a URL: no query, fragment or user part, and no
// stream key either.
TEST(Text, UrlForALogLineKeepsNoQueryUserOrStreamKey) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"rtmp://user:pw@127.0.0.1:1935/live/s3cr3tKey?token=T#f", "rtmp://127.0.0.1:1935/live/***"},
      {"rtmps://cdn.example/app/key", "rtmps://cdn.example/app/***"},
      {"https://h/live/s.flv?sign=S&token=T", "https://h/live/***.flv"},
      {"http://u@h/a.m3u8#x", "http://h/a.m3u8"},
      {"rtmp://host/live", "rtmp://host/live"},
      {"?token=T", ""},
      // Malformed: the user part after a late "//" goes all the same.
      {"http:/x//u:pw@h/a", "http:/x//h/a"},
      {"//u:pw@h/a", "//h/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, platform_os::urlWithoutQuery(c.in)) << c.in;
}

}  // namespace

TEST(Text, AReplyHeadKeepsItsStartAndLogsItMasked) {
    platform_os::ReplyHead head;
    head.keep = 80;
    const std::string body =
        "{\"token\":\"SECRETTOKEN\",\"next\":\"https://h/a?sign=SIGNED\"}\r\n" + std::string(4096, 'x');
    EXPECT_EQ(platform_os::ReplyHead::write(const_cast<char*>(body.data()), 1, body.size(), &head), body.size());
    EXPECT_EQ(head.text.size(), 80u);
    const std::string line = head.forLog();
    EXPECT_EQ(line.find("SECRETTOKEN"), std::string::npos) << line;
    EXPECT_EQ(line.find("SIGNED"), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_NE(line.find("https://h/a"), std::string::npos) << line;
}

// Replies of upload and crash servers in the forms they come in: every row
// holds a secret, and every secret is gone from the reply's log line.
TEST(Text, AReplyLineMasksSecretsInEveryReplyForm) {
  const struct {
    const char* reply;
    const char* secret;
    const char* kept;
  } rows[] = {
      // JSON-escaped URLs
      {R"({"url":"https:\/\/cdn\/live\/a.flv?auth=AUTHSECRET&uid=7"})", "AUTHSECRET", R"(https:\/\/cdn\/live\/***.flv?auth=***&uid=7)"},
      {R"({"push":"rtmp:\/\/h\/live\/STREAMKEY"})", "STREAMKEY", R"(rtmp:\/\/h\/live\/***")"},
      {R"({"u":"https:\/\/user:PASSWD1@h\/p"})", "PASSWD1", R"(https:\/\/***@h\/p")"},
      // keys named key, session, jwt, cookie, private_key and the like
      {R"({"key":"KEYSECRET","n":1})", "KEYSECRET", R"("n":1)"},
      {R"({"private_key":"-----BEGIN PRIVATE KEY-----PK1"})", "PK1", "private_key"},
      {R"({"session":"SESS1","sessionId":"SESS2","session_id":"SESS3"})", "SESS", "sessionId"},
      {R"({"jwt":"eyJhbGciOi.JWTBODY.sig"})", "JWTBODY", "jwt"},
      {"rtc_info_key=RTCKEY&uid=1", "RTCKEY", "uid=1"},
      {"X-Csrf-Token: CSRF1\r\nX-Session: SESS4", "SESS4", "X-Session: ***"},
      // cookie headers, every cookie and attribute of the line
      {"HTTP/1.1 200 OK\r\nSet-Cookie: sid=COOKIE1; Path=/; HttpOnly\r\nServer: s", "COOKIE1", "HTTP/1.1 200 OK"},
      {"Cookie: a=COOKIE2; b=COOKIE3\r\n", "COOKIE", "Cookie: ***"},
      {R"({"cookie":"uid=COOKIE4; tok=1"})", "COOKIE4", R"("cookie":"***")"},
      // XML elements, with a namespace and attributes, and a cut one
      {"<r><token>XMLTOKEN</token><uid>5</uid></r>", "XMLTOKEN", "<uid>5</uid>"},
      {"<s:Envelope><s:SessionKey enc=\"b64\">XMLKEY</s:SessionKey></s:Envelope>", "XMLKEY", "</s:SessionKey>"},
      {"<Error><Signature>XMLSIG</Signature><Code>403</Code></Error>", "XMLSIG", "<Code>403</Code>"},
      {"<Credentials><AccessKeyId>AK</AccessKeyId></Credentials><password>XMLPW", "XMLPW", "<password>"},
  };
  for (const auto& row : rows) {
    platform_os::ReplyHead head;
    const std::string reply = row.reply;
    platform_os::ReplyHead::write(const_cast<char*>(reply.data()), 1, reply.size(), &head);
    const std::string line = head.forLog();
    EXPECT_EQ(line.find(row.secret), std::string::npos) << row.reply << "\n -> " << line;
    EXPECT_NE(line.find(row.kept), std::string::npos) << row.reply << "\n -> " << line;
  }
  // The masker itself, outside a reply: an escaped URL keeps its escapes, the quote after it stays.
  EXPECT_EQ(platform_os::maskUrlsInText(R"({"a":"{\"u\":\"https:\/\/h\/p?k=S\"}"})"),
            R"({"a":"{\"u\":\"https:\/\/h\/p?k=***\"}"})");
  // The SDP dump's ICE password length stays, a password after the same key goes.
  EXPECT_EQ(maskSecrets("ice_pwd:24\r\nice_pwd:123456789012345678901234"), "ice_pwd:24\r\nice_pwd:***");
}

namespace {

// Threads that log go on masking while the process exits (an add-on's
// engine threads when node ends the process): the account's keys must not
// be among the objects the exit destroys. The exit handler registered before
// the keys are first used runs after their destructor would have, and holds
// the exit long enough for the masking thread to read them.
TEST(Text, AccountKeysOutliveTheProcessExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
        (void)platform_os::accountKeys();
        std::thread([] {
          for (;;) (void)maskSecrets("appId=a1&x=2", platform_os::accountKeys(), MaskStyle::kOmit);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
