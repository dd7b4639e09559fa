// The local Connect server through the service run in process over a pipe pair: its host gets a
// fake `docker` as its only candidate and a fake Connect server as its heartbeat target, so no
// test reaches whatever `docker` the machine has (except the one row that means to).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <set>

#include "base/process.h"
#include "cmd/vn-passwords/accounts.h"
#include "cmd/vn-passwords/connect.h"
#include "pw/connector/onepassword-connect/fakeserver.h"
#include "vnpasswords/fakedocker.h"
#include "vnpasswords/harness.h"

namespace vn::pw::service::testing {
namespace {

using namespace std::chrono_literals;

// Runs the service inside the test process and drives its local Connect handling by requests:
// storing credentials, starting and stopping the containers, and reporting status. Each test
// points the service at its own list of `docker` candidates and, where needed, at a heartbeat
// server it can switch on. A start runs in the background, so tests poll the status for its task's
// phase, step and message, and hold or release the fake `docker` to stop at a chosen step.
// Recorded `docker` runs and stored files then show what was really done. The last test calls the
// text helpers directly.
constexpr std::string_view kCredentials =
    R"({"verifier":{"salt":"c2FsdA","localHash":"aGFzaA"},"encCredentials":{"kid":"k1","enc":"A256GCM",)"
    R"("cty":"b5+jwk+json","iv":"aXY","data":"ZGF0YQ"},"version":"2","deviceUuid":"dev1","uniqueKey":{"alg":"A256GCM"}})";

// Counts the start-up tasks that have ended.
class TaskEnds {
 public:
  // The returned function keeps a pointer to this object, so the object has to be declared before
  // the service that calls it, and so outlive it.
  std::function<void()> Hook() {
    return [this] {
      std::lock_guard lock(mu_);
      n_++;
      cv_.notify_all();
    };
  }
  // Ends that came before the call count too, because the condition looks at the running total.
  // Gives false if fewer than `n` came within 30 seconds.
  bool Await(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// The service in process with its Connect host's settings changed by the test.
struct Service {
  Service(const TempDir& t, std::function<void(ConnectSettings&)> tweak)
      : app(t / "data", Options(std::move(tweak))), rpc(*app.app) {}
  // Static because the constructor calls it while `app` is still being set up, before there are
  // any members to use.
  static AppOptions Options(std::function<void(ConnectSettings&)> tweak) {
    AppOptions o;
    o.connect = std::move(tweak);
    return o;
  }
  std::string Call(std::string_view method, std::string_view params = {}) {
    return rpc.Call(Request("1", method, params));
  }
  // The id is pasted into the JSON without escaping, so it must not hold quotes or backslashes. An
  // empty id asks about no particular account.
  json::Value Status(std::string_view connector = "") {
    return ParseOrNull(ResultOf(Call("connectStatus", R"({"connector":")" + std::string(connector) + R"("})")));
  }
  // "phase/step/message" of the status's task, or "none".
  std::string Task() {
    // Phase, step and message are joined so that one comparison covers all three; a task without a
    // message ends in a slash, as in "running/compose/".
    json::Value t = At(Status(), "task");
    if (t.is_null()) return "none";
    return At(t, "phase").AsString() + "/" + At(t, "step").AsString() + "/" + At(t, "message").AsString();
  }
  // Polls the status until the task is `want`.
  std::string AwaitTask(std::string_view want) {
    // Gives back the last text seen even when time runs out, so that the caller's comparison
    // prints where the task got stuck. With 20 ms between looks a short-lived state can be missed:
    // wait only for one that lasts.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((got = Task()) == want) return got;
      std::this_thread::sleep_for(20ms);
    }
    return got;
  }
  std::string Install(std::string_view content, std::string_view path = "") {
    // Encoded as JSON and not pasted together, because the contents under test hold quotes and
    // line breaks.
    json::Value p = json::Value::Object({{"path", json::Value(path)}, {"content", json::Value(content)}});
    return ErrorOf(Call("connectInstallCredentials", json::Encode(p).value_or("")));
  }
  TestApp app;
  InProcess rpc;
};

// Breaks the encoded text into pieces of `width` characters, each followed by a line break, the
// shorter last one included. `width` must not be 0, or the loop would never advance.
std::string Base64Lines(std::string_view text, size_t width) {
  std::string b = Base64Encode(AsBytes(text)), out;
  for (size_t i = 0; i < b.size(); i += width) out += b.substr(i, width) + "\n";
  return out;
}

// A fake Connect server on a free loopback port, starting (503) until SetDown(false).
struct Heartbeat {
  Heartbeat() {
    // Set before listening, so there is no moment at which an early heartbeat could succeed.
    srv.SetDown(true);
    // Port 0 lets the system pick a free one, which keeps tests run side by side from colliding.
    // The address is built from the port actually given.
    auto port = srv.Listen("127.0.0.1", 0);
    EXPECT_TRUE(port);
    url = "http://127.0.0.1:" + std::to_string(port.value_or(0));
  }
  ~Heartbeat() { srv.Stop(); }
  opconnect::FakeServer srv{"tok"};
  std::string url;
};

// Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and drops the file
// type, so the result compares directly with 0700 or 0600.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(LocalConnect, StartsWaitsForTheServerAndStops) {
  TempDir t;
  Heartbeat hb;
  auto& srv = hb.srv;
  const std::string url = hb.url;
  FakeDocker docker(t / "fake-bin");
  // The three container states give the 2 running of 3 checked below. "upHold" keeps `up` from
  // returning until "go" is released, so the compose step can be looked at without a race.
  docker.State(R"({"ps":["running","exited","running"],"upHold":"go"})");
  Service s(t, [&](ConnectSettings& c) {
    c.docker = {docker.Path()};
    c.heartbeat_url = url;
    c.poll_every = 20ms;
  });

  // Pasted as Base64 broken over lines: stored as the JSON it decodes to.
  ASSERT_EQ(s.Install(Base64Lines(kCredentials, 64)), "ok");
  const std::string dir = t / "data/connect";
  EXPECT_EQ(ReadText(dir + "/1password-credentials.json"), kCredentials);

  ASSERT_EQ(ErrorOf(s.Call("connectStart")), "ok");
  json::Value st = s.Status();
  // Certain to be seen, because `up` is still held: the request was answered while the start goes
  // on in the background.
  EXPECT_EQ(s.Task(), "running/compose/");
  EXPECT_EQ(Compact(At(st, "docker")),
            R"({"found":true,"path":")" + docker.Path() + R"(","app":"Docker","running":true})");
  EXPECT_EQ(At(st, "dir").AsString(), dir);
  EXPECT_TRUE(At(st, "credentials").AsBool());
  EXPECT_TRUE(At(st, "composeFile").AsBool());
  EXPECT_EQ(At(st, "containersRunning").NumberText(), "2");
  EXPECT_EQ(At(st, "containersTotal").NumberText(), "3");
  EXPECT_EQ(At(st, "url").AsString(), kLocalConnectURL);
  EXPECT_TRUE(At(st, "local").AsBool());
  EXPECT_EQ(ReadText(dir + "/docker-compose.yaml"), kComposeText);
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(dir + "/docker-compose.yaml"), 0600u);

  // With `up` let go, the task moves on to waiting and stays there, since the heartbeat server
  // still answers 503.
  docker.Release("go");
  EXPECT_EQ(s.AwaitTask("running/waiting/"), "running/waiting/");
  // A second start while the server is awaited.
  EXPECT_EQ(ErrorOf(s.Call("connectStart")), "-32000: Connect is already starting");
  srv.SetDown(false);
  EXPECT_EQ(s.AwaitTask("done/waiting/Connect is running at " + url), "done/waiting/Connect is running at " + url);
  json::Value done = At(s.Status(), "task");
  EXPECT_EQ(At(done, "action").AsString(), "start");
  EXPECT_FALSE(At(done, "started").AsString().empty());
  EXPECT_FALSE(At(done, "finished").AsString().empty());

  ASSERT_EQ(ErrorOf(s.Call("connectStop")), "ok");
  // A successful stop also clears the finished start's task from the status.
  EXPECT_EQ(s.Task(), "none");

  // Every invocation as the service makes it, run in the project folder with PATH led by the
  // program's own folder.
  std::set<std::string> runs;
  for (const auto& r : docker.Runs()) runs.insert(r);
  EXPECT_EQ(runs, (std::set<std::string>{
                      "info --format {{.ServerVersion}}",
                      "ps -a --filter label=com.docker.compose.project=vantrel-connect --format {{.State}}",
                      "compose -p vantrel-connect -f docker-compose.yaml up -d",
                      "compose -p vantrel-connect stop",
                  }));
  // The temporary folder may itself be reached through a link, while the fake reports the folder
  // it really runs in; resolving the links makes the two comparable.
  const std::string real_dir = std::filesystem::canonical(dir);
  for (const auto& l : docker.Log()) {
    // Log entries without arguments don't describe an invocation and are passed over.
    if (At(l, "args").is_null()) continue;
    EXPECT_EQ(At(l, "dir").AsString(), real_dir);
    EXPECT_EQ(At(l, "path").AsString(),
              docker.Dir() + ":/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  }
}

TEST(LocalConnect, FailedStartsSayWhyAndAnotherStartIsAccepted) {
  TempDir t;
  Heartbeat hb;
  const std::string url = hb.url;
  FakeDocker docker(t / "fake-bin");
  Service s(t, [&](ConnectSettings& c) {
    c.docker = {docker.Path()};
    c.heartbeat_url = url;
    // Short enough to let the wait run out within the test; the same value reappears in the
    // message as "within 1s".
    c.heartbeat_timeout = 1s;
    c.poll_every = 50ms;
  });
  // A start without stored credentials is refused in the answer itself, and no background task has
  // to report it.
  EXPECT_EQ(ErrorOf(s.Call("connectStart")), "-32000: add the 1password-credentials.json file first");
  ASSERT_EQ(s.Install(kCredentials), "ok");

  // The server never answers.
  ASSERT_EQ(ErrorOf(s.Call("connectStart")), "ok");
  const std::string timed_out = "failed/waiting/Connect didn't answer at " + url +
                                " within 1s; check the containers' logs (docker compose -p vantrel-connect logs)";
  EXPECT_EQ(s.AwaitTask(timed_out), timed_out);

  // Accepted after the failure; `up` fails with its last line.
  docker.State(R"({"upOutput":"Pulling connect-api","upFail":"Error response from daemon: pull access denied"})");
  ASSERT_EQ(ErrorOf(s.Call("connectStart")), "ok");
  const std::string up_failed =
      "failed/compose/docker compose up failed: Error response from daemon: pull access denied";
  EXPECT_EQ(s.AwaitTask(up_failed), up_failed);

  // A failure without output gives the error's text.
  docker.State(R"({"upFail":" "})");
  // The failure text is a single space, which leaves nothing once trimmed. The message falls back
  // to the exit status.
  ASSERT_EQ(ErrorOf(s.Call("connectStart")), "ok");
  EXPECT_EQ(s.AwaitTask("failed/compose/docker compose up failed: exit status 1"),
            "failed/compose/docker compose up failed: exit status 1");

  docker.State(R"({"stopFail":"no such project"})");
  // Unlike a failed start, a failed stop is reported in the request's own answer.
  EXPECT_EQ(ErrorOf(s.Call("connectStop")), "-32000: docker compose stop failed: no such project");
  // A failed stop keeps the task.
  EXPECT_EQ(s.Task(), "failed/compose/docker compose up failed: exit status 1");
  docker.State(R"({"infoError":"Cannot connect to the Docker daemon"})");
  // With no engine answering, stop gives this explanation and not the raw text of the failed
  // "info".
  EXPECT_EQ(ErrorOf(s.Call("connectStop")), "-32000: Docker isn't running, so Connect isn't either");
}

TEST(LocalConnect, AnOldStartNeverReportsOnANewOne) {
  TempDir t;
  Heartbeat hb;
  hb.srv.SetDown(false);
  FakeDocker docker(t / "fake-bin");
  TaskEnds ends;
  // The hook given here points at `ends`, which is declared above the service and therefore
  // destroyed after it.
  Service s(t, [&](ConnectSettings& c) {
    c.docker = {docker.Path()};
    c.heartbeat_url = hb.url;
    c.poll_every = 20ms;
    c.task_ended = ends.Hook();
  });
  ASSERT_EQ(s.Install(kCredentials), "ok");

  docker.State(R"({"upHold":"first"})");
  ASSERT_EQ(ErrorOf(s.Call("connectStart")), "ok");
  // The first `up` has to be running before the stop and the change of state that follow. Without
  // this wait it might start late and pick up the settings meant for the second.
  docker.AwaitRuns("compose -p vantrel-connect -f docker-compose.yaml up", 1);
  // Accepted although the first `up` is still held, so the second start can begin while the first
  // one's work is unfinished.
  ASSERT_EQ(ErrorOf(s.Call("connectStop")), "ok");
  docker.State(R"({"upHold":"second","upFail":"the second start failed"})");
  ASSERT_EQ(ErrorOf(s.Call("connectStart")), "ok");
  docker.AwaitRuns("compose -p vantrel-connect -f docker-compose.yaml up", 2);

  // The first `up` succeeds while the second start runs: nothing of it lands on the second.
  docker.Release("first");
  // The first task has now ended completely, so anything it might have written over the second
  // one's status would already be visible.
  ASSERT_TRUE(ends.Await(1));
  EXPECT_EQ(s.Task(), "running/compose/");
  docker.Release("second");
  EXPECT_EQ(s.AwaitTask("failed/compose/docker compose up failed: the second start failed"),
            "failed/compose/docker compose up failed: the second start failed");
  // The server is up, so had the first start gone on to its waiting step it would have asked here.
  // The second failed before reaching that step, which leaves the count at 0.
  EXPECT_EQ(hb.srv.Requests()["GET heartbeat"], 0);
}

TEST(LocalConnect, TellsOrbStackFromDockerAndAMissingDocker) {
  TempDir t;
  const std::string no_engine =
      R"({"infoError":"Cannot connect to the OrbStack daemon at unix:///home/me/.orbstack/run/docker.sock"})";
  FakeDocker orb(t / "home/.orbstack/bin", true);
  orb.State(no_engine);
  std::filesystem::create_directories(t / "links");
  // The link lies outside the .orbstack folder, so the app can be told only by following it. The
  // status still reports the link's own path, as the second row expects.
  std::filesystem::create_symlink(orb.Path(), t / "links/docker");
  // The program reads its state beside the name it was started by.
  WriteText(t / "links/fakedocker.json", no_engine);
  // Together with the missing path, this folder and the file without execute permission are three
  // candidates that each have to be passed over for a different reason.
  std::filesystem::create_directories(t / "folder/docker");
  WriteText(t / "plain-docker", "#!/bin/sh\n");
  ::chmod((t / "plain-docker").c_str(), 0644);

  struct Row {
    std::string name;
    std::vector<std::string> candidates;
    std::string docker;  // the status's "docker" member
    std::string start;   // connectStart's answer
  };
  const std::vector<Row> rows = {
      {"OrbStack's own folder",
       {orb.Path()},
       R"({"found":true,"path":")" + orb.Path() +
           R"(","app":"OrbStack","running":false,"error":"Cannot connect to the OrbStack daemon at unix:///home/me/.orbstack/run/docker.sock"})",
       "-32000: OrbStack isn't running; start it first"},
      {"a link into it",
       {t / "missing/docker", t / "links/docker"},
       R"({"found":true,"path":")" + (t / "links/docker") +
           R"(","app":"OrbStack","running":false,"error":"Cannot connect to the OrbStack daemon at unix:///home/me/.orbstack/run/docker.sock"})",
       "-32000: OrbStack isn't running; start it first"},
      {"no candidate qualifies",
       {t / "missing/docker", t / "folder/docker", t / "plain-docker"},
       R"({"found":false,"running":false})",
       "-32000: Docker isn't installed (install Docker Desktop or OrbStack first)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir td;
    Service s(td, [&](ConnectSettings& c) {
      c.docker = row.candidates;
      c.heartbeat_url = "http://127.0.0.1:9";
    });
    // The credentials come first, so that the refused start speaks of Docker and not of the
    // missing file.
    ASSERT_EQ(s.Install(kCredentials), "ok");
    EXPECT_EQ(Compact(At(s.Status(), "docker")), row.docker);
    EXPECT_EQ(ErrorOf(s.Call("connectStart")), row.start);
  }
}

// Where a real Docker client is installed and no engine answers it.
TEST(LocalConnect, ARealDockerClientWithoutAnEngine) {
  std::string real;
  // There is no break, so if both paths hold a program the later one, in /usr/local/bin, is used.
  for (std::string c : {"/usr/bin/docker", "/usr/local/bin/docker"})
    if (FindProgram(c, "")) real = c;
  if (real.empty()) GTEST_SKIP() << "no docker client here";
  TempDir t;
  std::filesystem::create_directories(t / "home");
  // Home and configuration folders inside the temporary folder keep the user's own Docker settings
  // out of the run, and the host address names a socket that nobody created.
  const std::vector<std::string> env = {"HOME=" + (t / "home"), "DOCKER_CONFIG=" + (t / "home/.docker"),
                                        "DOCKER_HOST=unix://" + (t / "no-engine.sock")};
  RunSpec probe;
  // The same question the service asks. Its output supplies the expected error, so the test
  // doesn't depend on how the installed client words it.
  probe.argv = {real, "info", "--format", "{{.ServerVersion}}"};
  probe.env = env;
  // The client may write its complaint to standard error; merging puts it into the one text read
  // below.
  probe.merge_output = true;
  auto ran = RunProgram(Context::Background(), probe);
  ASSERT_TRUE(ran) << ran.error().Message();
  if (ran->status.Success()) GTEST_SKIP() << "a Docker engine answers here";

  Service s(t, [&](ConnectSettings& c) {
    c.docker = {real};
    c.env = env;
    c.heartbeat_url = "http://127.0.0.1:9";
  });
  ASSERT_EQ(s.Install(kCredentials), "ok");
  // Passing the message through a JSON value escapes the quotes it may contain, as the status
  // does.
  EXPECT_EQ(Compact(At(s.Status(), "docker")), R"({"found":true,"path":")" + real +
                                                   R"(","app":"Docker","running":false,"error":)" +
                                                   Compact(json::Value(LastLine(ran->out))) + "}");
  // Guards the comparison above: two empty messages would also be equal.
  EXPECT_FALSE(LastLine(ran->out).empty());
  EXPECT_EQ(ErrorOf(s.Call("connectStart")), "-32000: Docker isn't running; start it first");
}

TEST(LocalConnect, CredentialsArePastedOrChosen) {
  TempDir t;
  Service s(t, [&](ConnectSettings& c) {
    // No candidates at all: storing credentials has to work without Docker.
    c.docker = {};
    c.heartbeat_url = "http://127.0.0.1:9";
  });
  const std::string stored = t / "data/connect/1password-credentials.json";
  const std::string base64 = Base64Encode(AsBytes(kCredentials));
  // Turns standard Base64 into its URL-safe form by dropping the '=' padding and replacing '+'
  // with '-' and '/' with '_'.
  std::string url_raw = base64;
  std::erase(url_raw, '=');
  std::replace(url_raw.begin(), url_raw.end(), '+', '-');
  std::replace(url_raw.begin(), url_raw.end(), '/', '_');
  const std::string not_credentials =
      "-32602: that isn't 1Password Connect credentials (expected JSON or its base64 text)";
  const std::string paste = "-32602: paste the Connect server credentials (JSON, or the long base64 text)";

  struct Row {
    std::string name, content, answer, stored;  // stored: the file afterwards (empty: unchanged)
  };
  // The accepted forms come first and all store the same JSON. The refused rows follow, so each of
  // them runs with a good file in place that it could damage.
  const std::vector<Row> rows = {
      {"JSON with white space around", "\n  " + std::string(kCredentials) + " \n", "ok", std::string(kCredentials)},
      {"Base64 over lines", Base64Lines(kCredentials, 76), "ok", std::string(kCredentials)},
      {"URL-safe Base64 without padding", url_raw, "ok", std::string(kCredentials)},
      {"an access token", "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJ4In0.c2ln",
       "-32602: that's a Connect access token, not the credentials: paste it in step 4 (Access token)", ""},
      {"a service-account token", "ops_eyJzaWduSW5BZGRyZXNzIjoieCJ9",
       "-32602: that's a service-account token, not Connect server credentials", ""},
      {"members missing", R"({"verifier":{},"encCredentials":{}})",
       "-32602: that JSON isn't 1Password Connect credentials (no deviceUuid, uniqueKey); copy them from "
       "1password.com \u203a Developer \u203a Connect servers \u203a your server",
       ""},
      {"a JSON list", "[1,2]", not_credentials, ""},
      {"Base64 of something else", Base64Encode(AsBytes("not json")), not_credentials, ""},
      {"white space only", " \n\t", paste, ""},
  };
  // Holds what the file should contain by now. A refused row leaves it alone, so the check after
  // that row proves that the stored file wasn't touched.
  std::string last;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(s.Install(row.content), row.answer);
    if (!row.stored.empty()) last = row.stored;
    EXPECT_EQ(ReadText(stored), last);
  }
  EXPECT_EQ(Mode(t / "data/connect"), 0700u);
  EXPECT_EQ(Mode(stored), 0600u);

  // Chosen files.
  const std::string not_file =
      "-32602: that isn't a 1Password Connect credentials file (expected a small JSON file named "
      "1password-credentials.json)";
  // Padded with spaces to exactly the largest size allowed, and still valid JSON. One more space
  // makes the other file too large, which tests both sides of the limit.
  std::string exact(kCredentials);
  exact.resize(kMaxCredentials, ' ');
  WriteText(t / "exact.json", exact);
  WriteText(t / "over.json", exact + " ");
  WriteText(t / "empty.json", "");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // service has to refuse it without getting stuck.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  struct FileRow {
    std::string path, answer;
  };
  // The only accepted file comes last, after every refusal.
  const std::vector<FileRow> files = {
      {"", "-32602: choose the 1password-credentials.json file"},
      {t / "missing.json", "-32602: can't read the chosen file"},
      {t / "data", not_file},
      {t / "empty.json", not_file},
      {t / "over.json", not_file},
      {t / "fifo", not_file},
      {t / "exact.json", "ok"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(s.Install("", f.path), f.answer);
  }
  // The spaces that filled the file up to the limit are gone: what is stored is the credentials
  // text alone.
  EXPECT_EQ(ReadText(stored), std::string(kCredentials));
}

TEST(LocalConnect, StatusOfAnAccountOnAnotherHostProbesNoDocker) {
  TempDir t;
  opconnect::FakeServer srv{"tok"};
  auto port = srv.Listen("127.0.0.1", 0);
  ASSERT_TRUE(port);
  FakeDocker docker(t / "fake-bin");
  // No heartbeat address is set here, as the one to ask comes from each account's own
  // configuration.
  Service s(t, [&](ConnectSettings& c) { c.docker = {docker.Path()}; });
  // Only a loopback address has its Docker probed; the heartbeat is asked of both.
  model::ConnectorConfig far_account = Account("far", "1password-connect");
  far_account.connect_url = "https://connect.example:1";
  model::ConnectorConfig near_account = Account("near", "1password-connect");
  near_account.connect_url = "http://localhost:" + std::to_string(*port);
  s.app.app->settings.ReplaceConfig({far_account, near_account}, {}, 0);

  json::Value far = s.Status("far");
  EXPECT_EQ(At(far, "url").AsString(), "https://connect.example:1");
  EXPECT_FALSE(At(far, "local").AsBool());
  // The same text as for a machine without Docker, although a working fake is configured: it
  // wasn't looked at.
  EXPECT_EQ(Compact(At(far, "docker")), R"({"found":false,"running":false})");
  EXPECT_FALSE(At(far, "reachable").AsBool());
  // Checked before the second account's status is requested, because that request does run the
  // fake.
  EXPECT_TRUE(docker.Runs().empty());

  json::Value near = s.Status("near");
  EXPECT_TRUE(At(near, "local").AsBool());
  EXPECT_TRUE(At(near, "reachable").AsBool());
  EXPECT_TRUE(At(At(near, "docker"), "running").AsBool());
  srv.Stop();
}

TEST(LocalConnect, OutputAndDurationsAsMessagesWriteThem) {
  struct Row {
    std::string output, last;
  };
  // 7 characters and 250 more make 257, over the limit: the first 200 bytes stay and "..." is
  // added.
  const std::string long_line = "Error: " + std::string(250, 'e');
  // The 199 letters are followed by a two-byte "é" in bytes 200 and 201. Cutting at 200 would
  // leave half of it, so the whole character is dropped and 199 bytes remain.
  std::string accented = std::string(199, 'a') + "\u00e9tail";  // the cut falls inside "é"
  // The third row shows that blank lines at the end are skipped and that the carriage return is
  // trimmed along with the spaces.
  const std::vector<Row> rows = {
      {"", ""},
      {"  one line \n", "one line"},
      {"first\nsecond\n\n  third  \r\n", "third"},
      {long_line, long_line.substr(0, 200) + "..."},
      {accented, std::string(199, 'a') + "..."},
  };
  for (const auto& r : rows) EXPECT_EQ(LastLine(r.output), r.last) << r.output;

  EXPECT_EQ(CountContainers(""), (ContainerCount{0, 0}));
  EXPECT_EQ(CountContainers("running\nrunning\n"), (ContainerCount{2, 2}));
  // Words are separated by any white space, and the total comes first, then the running ones. Of
  // these four only the exact word "running" counts; "restarting" and the capitalized "Running"
  // don't.
  EXPECT_EQ(CountContainers(" exited\t running  restarting\nRunning"), (ContainerCount{4, 1}));

  // From a minute upwards the seconds are always written, even when they are 0, as in "2m0s".
  EXPECT_EQ(SecondsText(90s), "1m30s");
  EXPECT_EQ(SecondsText(5s), "5s");
  EXPECT_EQ(SecondsText(120s), "2m0s");
  EXPECT_EQ(SecondsText(15min), "15m0s");
  // Fractions are rounded to whole seconds, so 1.5 seconds becomes "2s" and not "1s".
  EXPECT_EQ(SecondsText(1500ms), "2s");
}

}  // namespace
}  // namespace vn::pw::service::testing
