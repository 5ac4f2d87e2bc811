import os
import sys

# Import the package from the source tree, where the build places the extension.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
