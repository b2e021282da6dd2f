# Client profiles, the settings store, stored secrets and the industry catalogue.
target_sources(pelta PRIVATE
  pelta/profile.cpp
)
