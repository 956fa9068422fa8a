"""The three browser engines, driven the same way, for the browser edition's
tests and benchmark.

- chromium: Chromium and ChromeDriver (Debian's chromium and chromium-driver,
  or any Chromium on PATH or in $CHROMIUM), through Selenium.
- firefox: Firefox (Debian's firefox-esr, or $FIREFOX) over WebDriver BiDi,
  which it speaks itself, through a small client here (python3-websocket),
  with a sound server of its own that plays into nothing (pulseaudio).
- webkit: WebKitGTK's MiniBrowser and WebKitWebDriver (Debian's
  webkit2gtk-driver), through Selenium, on a virtual display (Xvfb).

Selenium for Python is Debian's python3-selenium, which Debian's own
/usr/bin/python3 sees. No browser is downloaded. Each engine is a Page with
the same few methods; the checks live with the tests.
"""

import base64
import json
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time

ENGINES = ("chromium", "firefox", "webkit")

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

# WebDriver's codes of the keys named; any other name is one character,
# typed as itself.
KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Shift": "\ue008", "Control": "\ue009", "Escape": "\ue00c",
        "Space": "\ue00d", "Meta": "\ue03d",
        "PageUp": "\ue00e", "PageDown": "\ue00f", "End": "\ue010", "Home": "\ue011", "ArrowLeft": "\ue012",
        "ArrowUp": "\ue013", "ArrowRight": "\ue014", "ArrowDown": "\ue015"}


def chord_of(name):
    """The keys of a name such as "Shift+Tab" or "+", each a key of KEYS or
    one character."""
    keys = [name] if len(name) == 1 else name.split("+")
    if not all(len(key) == 1 or key in KEYS for key in keys):
        raise ValueError(f"no such key: {name}")
    return keys


# Every page script runs as a function of one JSON argument and gives back
# JSON, so that each engine passes the same values; an element comes back as
# true, nothing as null.
PLAIN = "((v) => v === undefined ? null : (v instanceof Node ? true : v))"
SYNC = ("return JSON.stringify(" + PLAIN
        + "((function () { %s }).apply(null, JSON.parse(arguments[0]))));")
ASYNC = """
const done = arguments[arguments.length - 1];
const args = JSON.parse(arguments[0]);
(async function () { %s }).apply(null, args).then(
    (value) => done(JSON.stringify({value: value === undefined ? null : value})),
    (error) => done(JSON.stringify({error: String(error && error.message || error)})));
"""


def chromium_path():
    return os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def firefox_path():
    return os.environ.get("FIREFOX") or shutil.which("firefox-esr") or shutil.which("firefox")


def missing(engine="chromium"):
    """Why the engine cannot be started here, or None."""
    if engine in ("chromium", "webkit"):
        try:
            import selenium  # noqa: F401
        except ImportError:
            return "Selenium for Python is not installed (apt-get install python3-selenium)"
    if engine == "chromium":
        if not chromium_path():
            return "Chromium is not installed (apt-get install chromium chromium-driver)"
        if not shutil.which("chromedriver") and not os.environ.get("CHROMEDRIVER"):
            return "ChromeDriver is not installed (apt-get install chromium-driver)"
    elif engine == "firefox":
        if not firefox_path():
            return "Firefox is not installed (apt-get install firefox-esr)"
        try:
            import websocket  # noqa: F401
        except ImportError:
            return "websocket-client for Python is not installed (apt-get install python3-websocket)"
    elif engine == "webkit":
        if not shutil.which("WebKitWebDriver") or not os.path.exists(MINIBROWSER):
            return "WebKitGTK's driver is not installed (apt-get install webkit2gtk-driver)"
        if not shutil.which("Xvfb"):
            return "Xvfb is not installed (apt-get install xvfb)"
    else:
        return f"no such engine: {engine}"
    return None


def start(engine="chromium", downloads=None, width=1200, height=900):
    """A fresh browser of engine, with a new profile, saving downloads into
    downloads. Returns its Page; Page.quit() ends it and removes what it made."""
    return {"chromium": ChromiumPage, "firefox": FirefoxPage, "webkit": WebKitPage}[engine](
        downloads, width, height)


# What marks the processes that run a page's scripts, by engine.
TAB_PROCESSES = {"chromium": b"--type=renderer", "firefox": b"-contentproc",
                 "webkit": b"WebKitWebProcess"}


def tab_memory(root, engine):
    """The private bytes, as Linux counts them, of the processes below root
    that run pages' scripts (Chromium's renderers, Firefox's content
    processes, WebKit's web processes)."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (ValueError, OSError):
            continue
    ours = {root}
    while True:
        more = {pid for pid, parent in parents.items() if parent in ours} - ours
        if not more:
            break
        ours |= more
    total = 0
    for pid in ours:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as command:
                if TAB_PROCESSES[engine] not in command.read():
                    continue
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith(("Private_Clean:", "Private_Dirty:")):
                        total += int(line.split()[1]) * 1024
        except OSError:
            continue
    return total


class PeakMemory:
    """The most tab memory a page held while the with-block ran, sampled
    every 50 ms: `with PeakMemory(page) as peak: ...; peak.bytes`."""

    def __init__(self, page):
        self.root, self.engine = page.root_pid(), page.engine
        self.bytes = 0
        self.done = None
        self.thread = None

    def __enter__(self):
        import threading
        self.done = threading.Event()

        def sample():
            while True:
                self.bytes = max(self.bytes, tab_memory(self.root, self.engine))
                if self.done.wait(0.05):
                    return
        self.thread = threading.Thread(target=sample, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()
        self.bytes = max(self.bytes, tab_memory(self.root, self.engine))
        return False


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Page:
    """What every engine does: load a page, run scripts in it, pick files,
    click and type, size its window, take a picture, tell its errors."""

    engine = ""

    def script(self, body, *args):
        """Runs body (a function body with return) with args; its value."""
        raise NotImplementedError

    def run(self, body, *args):
        """Runs body as an async function body with args; its value, or an
        AssertionError for what it threw."""
        raise NotImplementedError

    def get(self, url):
        raise NotImplementedError

    def set_files(self, css, *paths):
        """Chooses files in a file input, as its picker would."""
        raise NotImplementedError

    def click(self, css):
        raise NotImplementedError

    def double_click(self, css):
        raise NotImplementedError

    def keys(self, *names):
        """Presses keys one after another: "Tab", "Enter", "Shift+Tab"."""
        raise NotImplementedError

    def resize(self, width, height):
        raise NotImplementedError

    def screenshot(self, path):
        raise NotImplementedError

    def errors(self):
        """The errors the page reported since it was loaded."""
        raise NotImplementedError

    def quit(self):
        raise NotImplementedError

    def tab(self):
        """The tab scripts run in now."""
        raise NotImplementedError

    def open_tab(self):
        """Opens a blank tab in the same browser (its storage shared), in
        front, and runs scripts there from now on; returns it."""
        raise NotImplementedError

    def switch_tab(self, tab):
        raise NotImplementedError

    def close_tab(self, tab):
        """Closes a tab other than the one in front."""
        raise NotImplementedError


def answer(text):
    result = json.loads(text)
    if "error" in result:
        raise AssertionError("in the page: " + result["error"])
    return result.get("value")


# Errors that a page reports, kept in the page for engines whose driver
# cannot tell them.
ERROR_HOOK = """
if (!window.pageErrors) {
  window.pageErrors = [];
  addEventListener("error", (event) => window.pageErrors.push(String(event.message)));
  addEventListener("unhandledrejection", (event) => window.pageErrors.push(String(event.reason)));
  addEventListener("securitypolicyviolation", (event) =>
      window.pageErrors.push("refused " + event.blockedURI));
  const error = console.error;
  console.error = (...args) => { window.pageErrors.push(args.join(" ")); error(...args); };
}
return null;
"""


class SeleniumPage(Page):
    def root_pid(self):
        return self.driver.service.process.pid

    def script(self, body, *args):
        return json.loads(self.driver.execute_script(SYNC % body, json.dumps(args)))

    def run(self, body, *args):
        return answer(self.driver.execute_async_script(ASYNC % body, json.dumps(args)))

    def get(self, url):
        self.driver.get(url)

    def element(self, css):
        return self.driver.find_element("css selector", css)

    def set_files(self, css, *paths):
        self.element(css).send_keys("\n".join(str(path) for path in paths))

    def click(self, css):
        self.element(css).click()

    def double_click(self, css):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.driver).double_click(self.element(css)).perform()

    def keys(self, *names):
        from selenium.webdriver.common.action_chains import ActionChains
        for name in names:
            *modifiers, key = [KEYS.get(key, key) for key in chord_of(name)]
            # The modifiers held down while the key is pressed, as fingers do.
            chain = ActionChains(self.driver)
            for modifier in modifiers:
                chain.key_down(modifier)
            chain.send_keys(key)
            for modifier in reversed(modifiers):
                chain.key_up(modifier)
            chain.perform()

    def resize(self, width, height):
        self.driver.set_window_size(width, height)

    def screenshot(self, path):
        self.driver.save_screenshot(str(path))

    def tab(self):
        return self.driver.current_window_handle

    def open_tab(self):
        self.driver.switch_to.new_window("tab")
        return self.driver.current_window_handle

    def switch_tab(self, tab):
        self.driver.switch_to.window(tab)

    def close_tab(self, tab):
        front = self.driver.current_window_handle
        self.driver.switch_to.window(tab)
        self.driver.close()
        self.driver.switch_to.window(front)


class ChromiumPage(SeleniumPage):
    engine = "chromium"

    def __init__(self, downloads, width, height):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="pcmtools-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium_path()
        for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--mute-audio",
                     "--autoplay-policy=no-user-gesture-required", "--enable-precise-memory-info",
                     "--js-flags=--expose-gc",
                     f"--user-data-dir={self.profile}", f"--window-size={width},{height}"):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            # Chromium will not start as root with its sandbox on; users are not root.
            options.add_argument("--no-sandbox")
        if downloads:
            options.add_experimental_option("prefs", {
                "download.default_directory": str(downloads),
                "download.prompt_for_download": False,
            })
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
        self.driver = webdriver.Chrome(service=Service(driver), options=options)
        self.driver.set_script_timeout(600)

    def errors(self):
        return [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def memory(self):
        """The private bytes of the tab's processes (its renderers), as
        Linux counts them, once the page's garbage is collected."""
        self.script("gc(); return null;")
        return tab_memory(self.driver.service.process.pid, self.engine)

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


class WebKitPage(SeleniumPage):
    engine = "webkit"

    def __init__(self, downloads, width, height):
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        self.display = None
        self.saved_display = os.environ.get("DISPLAY")
        self.display = self.start_display()
        options = Options()
        options.binary_location = MINIBROWSER
        options.add_argument("--automation")
        # Sounds that a test's script starts play as a user's click would
        # start them, as in the other engines' runs.
        options.add_argument("--autoplay-policy=allow")
        self.driver = webdriver.WebKitGTK(executable_path=shutil.which("WebKitWebDriver"),
                                          options=options)
        self.driver.set_script_timeout(600)
        self.resize(width, height)

    def start_display(self):
        """An Xvfb display of its own, on a number the server picks and
        tells once it takes connections."""
        ready, told = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-screen", "0", "1600x1200x24",
                                   "-nolisten", "tcp"], pass_fds=(told,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(told)
        with os.fdopen(ready) as answer:
            number = answer.readline().strip() if select.select([answer], [], [], 60)[0] else ""
        if not number.isdigit():
            self.stop_display(server)
            raise RuntimeError("no virtual display could be started")
        os.environ["DISPLAY"] = ":" + number
        return server

    @staticmethod
    def stop_display(server):
        # Asked to end, the server removes its socket and lock file.
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()

    def get(self, url):
        self.driver.get(url)
        self.script(ERROR_HOOK)

    def errors(self):
        return self.script("return window.pageErrors || [];")

    def quit(self):
        try:
            self.driver.quit()
        finally:
            self.stop_display(self.display)
            if self.saved_display is None:
                os.environ.pop("DISPLAY", None)
            else:
                os.environ["DISPLAY"] = self.saved_display


class FirefoxPage(Page):
    """Firefox over WebDriver BiDi: a command and its answer by id, events
    kept as they come."""

    engine = "firefox"

    def root_pid(self):
        return self.process.pid

    def __init__(self, downloads, width, height):
        import websocket

        self.profile = tempfile.mkdtemp(prefix="pcmtools-firefox-")
        prefs = {
            "browser.shell.checkDefaultBrowser": False,
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "browser.aboutwelcome.enabled": False,
            "app.update.disabledForTesting": True,
            "network.connectivity-service.enabled": False,
            "network.captive-portal-service.enabled": False,
            "media.autoplay.default": 0,
            "media.autoplay.block-webaudio": False,
            "media.autoplay.blocking_policy": 0,
            "browser.download.folderList": 2,
            "browser.download.useDownloadDir": True,
            "browser.download.always_ask_before_handling_new_types": False,
            "browser.download.start_downloads_in_tmp_dir": False,
            "browser.download.panel.shown": True,
            "browser.download.alwaysOpenPanel": False,
        }
        if downloads:
            prefs["browser.download.dir"] = str(downloads)
        with open(os.path.join(self.profile, "user.js"), "w") as settings:
            for name, value in prefs.items():
                settings.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        port = free_port()
        environment = dict(os.environ, HOME=self.profile)
        self.sound = self.start_sound(environment)
        self.process = subprocess.Popen(
            [firefox_path(), "--headless", "--no-remote", "--profile", self.profile,
             "--remote-debugging-port", str(port), f"--width={width}", f"--height={height}",
             "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
        self.next_id = 0
        self.events = []
        deadline = time.monotonic() + 60
        while True:
            try:
                # The agent refuses a connection that names an origin.
                self.socket = websocket.create_connection(f"ws://127.0.0.1:{port}/session",
                                                          timeout=600, suppress_origin=True)
                break
            except (OSError, websocket.WebSocketException):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.quit()
                    raise RuntimeError("Firefox's WebDriver BiDi did not answer")
                time.sleep(0.1)
        self.send("session.new", {"capabilities": {"alwaysMatch": {"unhandledPromptBehavior":
                                                                    {"default": "dismiss"}}}})
        self.send("session.subscribe", {"events": ["log.entryAdded"]})
        # The first tab of a headless window never has the focus, so keys
        # reach its page but press nothing; a tab opened in front has it.
        first = self.send("browsingContext.getTree", {})["contexts"][0]["context"]
        self.context = self.send("browsingContext.create",
                                 {"type": "tab", "background": False})["context"]
        self.send("browsingContext.close", {"context": first})
        self.resize(width, height)

    def start_sound(self, environment):
        """A sound server of its own whose output goes nowhere, where there
        is one to start (Debian's pulseaudio): without a sound output,
        Firefox's AudioContext never runs."""
        if not shutil.which("pulseaudio"):
            return None
        folder = os.path.join(self.profile, "sound")
        os.makedirs(os.path.join(folder, "run"))
        socket_path = os.path.join(folder, "native")
        server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "-L", "module-null-sink sink_name=nowhere",
             "-L", f"module-native-protocol-unix socket={socket_path} auth-anonymous=1"],
            env=dict(os.environ, HOME=folder, PULSE_RUNTIME_PATH=os.path.join(folder, "run")),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(socket_path):
                environment["PULSE_SERVER"] = f"unix:{socket_path}"
                return server
            if server.poll() is not None:
                return None
            time.sleep(0.05)
        server.kill()
        server.wait()
        return None

    def send(self, method, params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if message.get("type") == "error":
                    raise RuntimeError(f"{method}: {message.get('error')}: {message.get('message')}")
                return message["result"]
            if "method" in message:
                self.events.append(message)

    def call(self, declaration, *args, await_promise=True):
        result = self.send("script.callFunction", {
            "functionDeclaration": declaration, "awaitPromise": await_promise,
            "arguments": [{"type": "string", "value": json.dumps(args)}],
            "target": {"context": self.context}, "resultOwnership": "none"})
        if result.get("type") == "exception":
            raise AssertionError("in the page: " + result["exceptionDetails"]["text"])
        return result["result"].get("value")

    def script(self, body, *args):
        return json.loads(self.call("function (json) { return JSON.stringify(" + PLAIN
                                    + "((function () { %s }).apply(null, JSON.parse(json)))); }"
                                    % body, *args, await_promise=False))

    def run(self, body, *args):
        return answer(self.call("""async function (json) {
            try {
              const value = await (async function () { %s }).apply(null, JSON.parse(json));
              return JSON.stringify({value: value === undefined ? null : value});
            } catch (error) {
              return JSON.stringify({error: String(error && error.message || error)});
            }
        }""" % body, *args))

    def get(self, url):
        self.events = []
        self.send("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def tab(self):
        return self.context

    def open_tab(self):
        self.context = self.send("browsingContext.create", {"type": "tab", "background": False})["context"]
        return self.context

    def switch_tab(self, tab):
        self.send("browsingContext.activate", {"context": tab})
        self.context = tab

    def close_tab(self, tab):
        self.send("browsingContext.close", {"context": tab})

    def element(self, css):
        found = self.send("script.callFunction", {
            "functionDeclaration": "function (css) { return document.querySelector(css); }",
            "arguments": [{"type": "string", "value": css}], "awaitPromise": False,
            "target": {"context": self.context}})
        node = found.get("result", {})
        if node.get("type") != "node":
            raise AssertionError(f"no element {css}")
        return {"sharedId": node["sharedId"]}

    def set_files(self, css, *paths):
        self.send("input.setFiles", {"context": self.context, "element": self.element(css),
                                     "files": [str(path) for path in paths]})

    def pointer(self, css, clicks):
        # Into view first, as a click of WebDriver's classic protocol does:
        # BiDi moves the pointer only within the viewport.
        self.script("const e = document.querySelector(arguments[0]);"
                    " if (e) e.scrollIntoView({block: 'nearest', inline: 'nearest'}); return null;",
                    css)
        origin = {"type": "element", "element": self.element(css)}
        actions = [{"type": "pointerMove", "x": 0, "y": 0, "origin": origin}]
        for _ in range(clicks):
            actions += [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self.send("input.performActions", {"context": self.context, "actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
             "actions": actions}]})

    def click(self, css):
        self.pointer(css, 1)

    def double_click(self, css):
        self.pointer(css, 2)

    def keys(self, *names):
        for name in names:
            chord = [KEYS.get(key, key) for key in chord_of(name)]
            actions = ([{"type": "keyDown", "value": key} for key in chord]
                       + [{"type": "keyUp", "value": key} for key in reversed(chord)])
            self.send("input.performActions", {"context": self.context, "actions": [
                {"type": "key", "id": "keyboard", "actions": actions}]})

    def resize(self, width, height):
        self.send("browsingContext.setViewport", {"context": self.context,
                                                  "viewport": {"width": width, "height": height}})

    def screenshot(self, path):
        data = self.send("browsingContext.captureScreenshot", {"context": self.context})["data"]
        with open(path, "wb") as picture:
            picture.write(base64.b64decode(data))

    def errors(self):
        try:
            self.send("browsingContext.getTree", {})  # takes in the events so far
        except RuntimeError:
            pass
        return [e["params"].get("text", "") for e in self.events
                if e.get("method") == "log.entryAdded" and e["params"].get("level") == "error"]

    def quit(self):
        try:
            if getattr(self, "socket", None):
                try:
                    self.send("browser.close", {})
                except Exception:  # noqa: BLE001 - the browser may be gone already
                    pass
                self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            if getattr(self, "sound", None):
                self.sound.terminate()
                self.sound.wait()
            shutil.rmtree(self.profile, ignore_errors=True)


# ---------------------------------------------------------------------------
# Scripts that the page's tests and its benchmark both run in it.

# Keeps the file last picked through the bank picker as window.picked, since
# the page empties its picker once it has the file. Run once the page loads.
KEEP_PICKED = ("document.addEventListener('change', (e) => {"
               " if (e.target.id === 'pick' && e.target.files[0]) window.picked = e.target.files[0];"
               " }, true); return null;")


def pick_many(page, name, paths):
    """The files at paths picked, as a user picks them, in a file input of
    the page's own with id name, made for them: each pick is of files the
    browser has not been asked about yet."""
    page.script("const input = document.createElement('input'); input.type = 'file';"
                " input.multiple = true; input.id = arguments[0];"
                " document.body.append(input); return null;", name)
    page.set_files(f"#{name}", *paths)


# Defines, for a script given to Page.run: scrollToEnd(), which scrolls the
# list to its end a few screens at a time and gives the durations of the long
# tasks met on the way; and zipButton(), which clicks the zip button and gives
# the size of the zip it hands to the browser to save, once it does.
PAGE_PROBES = """
const scrollToEnd = async () => {
  const long = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) long.push(entry.duration);
  }).observe({type: "longtask"});
  for (let k = 0; k < 30; ++k) {
    scrollBy(0, innerHeight * 3);
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  scrollTo(0, document.documentElement.scrollHeight);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  return long;
};
const zipButton = () => {
  window.showSaveFilePicker = undefined;
  const made = new Promise((resolve) => {
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      URL.createObjectURL = create;
      resolve(blob.size);
      return create(blob);
    };
  });
  document.getElementById("save-zip").click();
  return made;
};
"""
