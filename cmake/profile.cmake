# Client profiles, the settings store, stored secrets and the industry catalogue.
target_sources(pelta PRIVATE
  pelta/profile.cpp
  pelta/sekrety.cpp
  pelta/katalog.cpp
  pelta/ustawienia.cpp
)
