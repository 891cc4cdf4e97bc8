// app/corrections/corrections.h
// The aspect correction editor and proportion repair.
#pragma once
