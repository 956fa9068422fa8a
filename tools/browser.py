"""Headless Chromium for the browser edition's tests and benchmark.

Needs Chromium and its driver (Debian's chromium and chromium-driver, or any
Chromium on PATH or in $CHROMIUM) and Selenium for Python (Debian's
python3-selenium, which Debian's own /usr/bin/python3 sees). No browser is
downloaded.
"""

import os
import shutil
import tempfile


def missing():
    """Why no browser can be started here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "Selenium for Python is not installed (apt-get install python3-selenium)"
    if not chromium_path():
        return "Chromium is not installed (apt-get install chromium chromium-driver)"
    if not driver_path():
        return "ChromeDriver is not installed (apt-get install chromium-driver)"
    return None


def chromium_path():
    return os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def driver_path():
    return os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")


def start(downloads=None, width=1200, height=900):
    """A headless Chromium with a fresh profile, downloading into downloads.
    Returns (driver, profile folder to remove after driver.quit())."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="pcmtools-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium_path()
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--mute-audio",
                 "--autoplay-policy=no-user-gesture-required",
                 f"--user-data-dir={profile}", f"--window-size={width},{height}"):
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
    driver = webdriver.Chrome(service=Service(driver_path()), options=options)
    driver.set_script_timeout(600)
    return driver, profile


def stop(driver, profile):
    try:
        driver.quit()
    finally:
        shutil.rmtree(profile, ignore_errors=True)
