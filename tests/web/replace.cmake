# cmake -DIN=FILE -DOUT=FILE -DFROM=TEXT -DTO=TEXT -P replace.cmake: OUT is IN with FROM replaced by TO.
file(READ ${IN} text)
string(REPLACE "${FROM}" "${TO}" text "${text}")
file(WRITE ${OUT} "${text}")
