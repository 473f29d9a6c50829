/* Defines one integer constant as a macro, substituted wherever ANSWER is used. */
#define ANSWER 42
