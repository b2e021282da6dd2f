# Client profiles, the settings store, stored secrets and the industry catalogue.
target_sources(pelta PRIVATE
  pelta/profile.cpp
  pelta/sekrety.cpp
  pelta/katalog.cpp
  pelta/ustawienia.cpp
  pelta/serwer/profile.cpp
)

valmo_test(test_ustawienia_katalog tests/test_ustawienia_katalog.cpp)
valmo_test(test_ustawienia tests/test_ustawienia.cpp)
valmo_test(test_profile tests/test_profile.cpp)
valmo_test(test_profile_trasy tests/test_profile_trasy.cpp)
valmo_bench(bench_ustawienia bench/bench_ustawienia.cpp)

# Profiles and settings in headless Chromium against the built program (not under the sanitizers).
valmo_przegladarka(przegladarka_profile profile.mjs)
valmo_przegladarka(przegladarka_ustawienia ustawienia.mjs)
valmo_przegladarka(przegladarka_profil_widoku profil_widoku.mjs)
