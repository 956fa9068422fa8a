"""What every test suite shares: running the built programs on every
platform (programs), and making the WAV files they read and write
(wavfiles). The banks come from tools/makebank.py."""
