"""Water-network model modules."""
