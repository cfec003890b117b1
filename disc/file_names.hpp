// The names of the game files in a folder: a listing path such as
// "\MOV\OPEN.PSS" names the file MOV/OPEN.PSS under the folder.
#pragma once
