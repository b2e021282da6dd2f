# Print files of paper letters: TrueType reader, PDF, DOCX, print-shop CSV, export dispatch.
target_sources(pelta PRIVATE
  pelta/listy_ttf.cpp
  pelta/listy_pdf.cpp
  pelta/listy_docx.cpp
  pelta/listy_csv.cpp
  pelta/serwer/listy.cpp
)

valmo_test(test_listy_druk tests/test_listy_ttf.cpp tests/test_listy_pdf.cpp
  tests/test_listy_docx.cpp tests/test_listy_trasy.cpp)
valmo_bench(bench_listy_druk bench/bench_listy_druk.cpp)
